// Standard error on a terminal: the live status line under the log. The run's standard error is the
// slave side of a pseudo-terminal that the test reads from its master side, set raw so that the bytes
// arrive as the program wrote them.
#include "cli/CliProcess.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr char kClear[] = "\r\033[K";
constexpr char kClearToEnd[] = "\033[K";
constexpr unsigned short kColumns = 120;

// Both sides of a pseudo-terminal, closed with the test.
struct TPseudoTerminal {
    int master = -1;
    int slave = -1;
    TPseudoTerminal() {
        winsize size{};
        size.ws_col = kColumns;
        size.ws_row = 40;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    ~TPseudoTerminal() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    void Drain(QByteArray& into) const {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            into.append(buffer, n);
        }
    }
};

TEST(CliTerminalTest, TheStatusLineStaysBelowTheLogAndIsGoneAtTheEnd) {
    TCliWorkDirs dirs;
    ASSERT_TRUE(dirs.ready);
    TPseudoTerminal terminal;
    ASSERT_GE(terminal.master, 0) << "openpty: " << std::strerror(errno);

    TFixtureSite site;
    TListPage list;
    list.vacancyCount = QStringLiteral("2");
    TCardPage card;
    card.title = QStringLiteral("Штукатур");
    for (const char* path : {"/vacancy/41/", "/vacancy/42/"}) {
        list.items.append({site.Url(QString::fromLatin1(path)), QStringLiteral("Штукатур")});
        site.Serve(path, OkResponse(CardPageHtml(card)));
    }
    site.Serve("/vacancy/?q=tty", OkResponse(ListPageHtml(list)));

    TCliProcess cli;
    // Slow enough for the status line to be drawn between the lines.
    cli.SetEnv(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("300"));
    cli.SetEnv(QStringLiteral("TERM"), QStringLiteral("xterm"));
    const int slave = terminal.slave;
    cli.SetChildSetup([slave] { ::dup2(slave, STDERR_FILENO); });
    ASSERT_TRUE(
        cli.Start(dirs.Work(), {QStringLiteral("-d"), dirs.Files(), site.Url(QStringLiteral("/vacancy/?q=tty"))}));
    QByteArray screen;
    ASSERT_TRUE(cli.WaitFor([&] {
        terminal.Drain(screen);
        return cli.Finished();
    }));
    terminal.Drain(screen);
    EXPECT_EQ(cli.ExitCode(), 0) << screen.toStdString();

    // Each piece of the output up to a line feed is some status lines, each drawn over the last and
    // cleared, and then one whole log line; after the last line feed only status lines, the last of
    // them cleared away.
    QList<QByteArray> pieces = screen.split('\n');
    const QByteArray tail = pieces.takeLast();
    QStringList lines;
    for (const QByteArray& piece : pieces) {
        const qsizetype end = piece.lastIndexOf(kClearToEnd);
        const QByteArray line = end < 0 ? piece : piece.mid(end + qsizetype(sizeof kClearToEnd) - 1);
        EXPECT_FALSE(line.contains('\r') || line.contains('\033')) << piece.toStdString();
        lines.append(QString::fromUtf8(line));
    }
    EXPECT_TRUE(tail.isEmpty() || tail.endsWith(kClear)) << tail.toStdString();

    // The log lines are whole and in order: exactly those of the log file.
    const QStringList logs = dirs.FilesNamed(QStringLiteral("log-*.txt"));
    ASSERT_EQ(logs.size(), 1);
    QByteArray logFile = ReadAll(QDir(dirs.Files()).filePath(logs.first()));
    EXPECT_EQ(Lines(lines), Lines(ErrLines(logFile.replace("\r\n", "\n"))));

    // The status line said where the run was, in a line shorter than the terminal.
    const QString all = QString::fromUtf8(screen);
    EXPECT_TRUE(all.contains(QStringLiteral("\rстраница 1 | карточка 2 из 2 | собрано 1 из 2 | прошло 0:00:0")))
        << screen.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("| осталось ~1 мин"))) << screen.toStdString();
    const QStringList draws = all.split(u'\r');
    for (qsizetype i = 1; i < draws.size(); ++i)
        EXPECT_LT(draws[i].section(QLatin1String(kClearToEnd), 0, 0).size(), kColumns);
}

} // namespace

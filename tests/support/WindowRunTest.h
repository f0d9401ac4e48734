#pragma once

// A whole run as a user makes it: the address typed into the real window, the real worker and HTTPS
// client with the build's client certificate, against a local site. Only the worker's log directory
// and the desktop's "open" are redirected into the test. Header-only, so that every GUI test
// executable can take it without one more library.
#include "app/MainForm.h"
#include "gui/TestWait.h"
#include "platform/DotNetButton.h"
#include "platform/ShellOpen.h"
#include "scraper/Scraper.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace testsupport {

// Windows-1251 for the characters the expected files use, written out here so that the expectation
// does not come from the encoder under test.
struct TCodePoint {
    char16_t unicode;
    unsigned char byte;
};
inline constexpr TCodePoint kCp1251Extras[] = {{u'Ё', 0xA8}, {u'ё', 0xB8}, {u'«', 0xAB}, {u'»', 0xBB}};

inline QByteArray Cp1251(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= u'А' && u <= u'я') {
            out.append(char(0xC0 + (u - u'А')));
        } else {
            const auto* extra = std::find_if(std::begin(kCp1251Extras), std::end(kCp1251Extras),
                                             [u](const TCodePoint& p) { return p.unicode == u; });
            if (extra == std::end(kCp1251Extras))
                ADD_FAILURE() << "no byte for U+" << std::hex << int(u) << " in this test's table";
            else
                out.append(char(extra->byte));
        }
    }
    return out;
}

// The way back, only to show a mismatching file readably.
inline QString FromCp1251(const QByteArray& bytes) {
    QString out;
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        if (byte < 0x80) {
            out.append(QChar(byte));
        } else if (byte >= 0xC0) {
            out.append(QChar(char16_t(u'А' + (byte - 0xC0))));
        } else {
            const auto* extra = std::find_if(std::begin(kCp1251Extras), std::end(kCp1251Extras),
                                             [byte](const TCodePoint& p) { return p.byte == byte; });
            out.append(extra == std::end(kCp1251Extras) ? QChar(0xFFFD) : QChar(extra->unicode));
        }
    }
    return out;
}

// Multi-line texts compare with a line diff in gtest's message.
inline std::string Lines(const QStringList& lines) {
    return lines.join(u'\n').toStdString();
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

class TWindowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(logDir.isValid());
        // HTTPS requests read the client certificate and its key from the working directory, and the
        // first list page's body lands there too.
        const QString certDir = qEnvironmentVariable("VELMORA_CERT_DIR");
        ASSERT_FALSE(certDir.isEmpty()) << "VELMORA_CERT_DIR names the build directory with 01cert.pem";
        for (const char* name : {"01cert.pem", "01key.pem"})
            ASSERT_TRUE(QFile::copy(QDir(certDir).filePath(QLatin1String(name)),
                                    QDir(workDir.path()).filePath(QLatin1String(name))))
                << name;
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));

        SetShellOpenHandler([this](const QString& path) {
            opened.append(path);
            if (onShellOpen)
                onShellOpen(path);
        });
        form = std::make_unique<TMainForm>();
        form->CreateWorker = [this] {
            auto worker = std::make_unique<TScraper>();
            worker->LogDirectory = logDir.path();
            ConfigureWorker(*worker);
            return worker;
        };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        // A failed expectation must not leave a run behind (or waiting out an error pause).
        if (Scraper != nullptr) {
            form->StopButtonClick(form->StopButton);
            EXPECT_TRUE(WaitUntil([] { return Scraper == nullptr; }, 20000));
        }
        form.reset();
        SetShellOpenHandler({});
        QDir::setCurrent(previousDir);
    }

    // Settings of the worker a test needs beyond the log directory.
    virtual void ConfigureWorker(TScraper& /*worker*/) {}

    // Clicks into the address field (which selects all of it), types over it and presses Enter.
    void TypeAddressAndPressEnter(const QString& address) {
        QTest::mouseClick(form->UrlEdit, Qt::LeftButton);
        QTest::keyClicks(form->UrlEdit, address);
        ASSERT_EQ(form->UrlEdit->text(), address);
        QTest::keyClick(form->UrlEdit, Qt::Key_Return);
        ASSERT_NE(Scraper, nullptr) << "Enter did not start a run";
    }

    // The memo's lines without their time stamps: everything from the first ": " on.
    QStringList Texts() const {
        QStringList texts;
        for (const QString& line : form->LogsMemo->toPlainText().split(u'\n')) {
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            texts.append(colon < 0 ? line : line.mid(colon));
        }
        return texts;
    }
    bool HasText(const QString& text) const { return Texts().contains(text); }

    bool WaitRunEnded(int timeoutMs) {
        return WaitUntil([this] { return Scraper == nullptr && form->StartButton->isEnabled(); }, timeoutMs);
    }

    // Lets the run go on after each error pause, as the timer's tick would 30 seconds later; counts
    // the pauses.
    int RunToTheEnd(int timeoutMs) {
        int pauses = 0;
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const bool settled = WaitUntil(
                [this] {
                    return (Scraper == nullptr && form->StartButton->isEnabled()) ||
                           (Scraper != nullptr && Scraper->Suspended() && form->ResumeTimer->isActive());
                },
                int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
            if (!settled) {
                ADD_FAILURE() << "the run neither ended nor paused in time\n"
                              << form->LogsMemo->toPlainText().toStdString();
                return pauses;
            }
            if (Scraper == nullptr)
                return pauses;
            ++pauses;
            form->ResumeTimerTimer(form->ResumeTimer);
        }
    }

    QStringList LogDirFiles(const QString& pattern) const {
        return QDir(logDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    void ClearLogDir() const {
        for (const QString& name : QDir(logDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(logDir.path()).filePath(name));
    }

    // The log file holds the memo as it stood at the end of the run, every line ended by CR LF.
    void ExpectLogFileIsTheMemo() {
        const QStringList logs = LogDirFiles(QStringLiteral("log-*.txt"));
        ASSERT_EQ(logs.size(), 1) << logs.join(u' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^log--?\\d+\\.txt$")).match(logs.first()).hasMatch())
            << logs.first().toStdString();
        QByteArray expected;
        for (const QString& line : form->LogsMemo->toPlainText().split(u'\n'))
            expected += line.toUtf8() + "\r\n";
        EXPECT_EQ(ReadAll(QDir(logDir.path()).filePath(logs.first())), expected);
    }

    QTemporaryDir workDir;
    QTemporaryDir logDir;
    QString previousDir;
    // Every path the run asked the desktop to open, and what the test does on top of recording it.
    QStringList opened;
    std::function<void(const QString&)> onShellOpen;
    std::unique_ptr<TMainForm> form;
};

} // namespace testsupport

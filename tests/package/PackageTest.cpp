// The Debian package as a user gets it: unpacked with dpkg-deb into a temporary root and started from
// somewhere else, with HOME a fresh folder and the program's own directory read-only, as /usr/bin is
// to a user. The tests run as root, whom permission bits do not stop, so the directory is made
// read-only by a read-only bind mount in a private mount namespace.
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RequiredTool.h"
#include "support/TestTime.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;

namespace {

const QString kExportLine = QStringLiteral(": Сохраняем данные в файл Excel: ");

struct TProcessResult {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

TProcessResult RunProcess(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                          const QString& workingDirectory = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    TProcessResult result;
    result.started = process.waitForStarted(int(ScaledMs(10000)));
    if (!result.started)
        return result;
    process.closeWriteChannel();
    if (!process.waitForFinished(int(ScaledMs(120000)))) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Mounts the program's directory (and the start directory when asked) read-only in a mount
// namespace of its own, proves that the program's directory now refuses a file, then starts the
// program there. Nothing of the mounts outlives the process.
const char* const kConfinedStart = R"(set -e
mount --bind -o ro "$1" "$1"
if [ "$3" = 1 ]; then mount --bind -o ro "$2" "$2"; fi
if touch "$1/.write-probe" 2>/dev/null; then rm -f "$1/.write-probe"; echo "the program's directory is writable" >&2; exit 97; fi
cd "$2"
shift 3
exec "$@"
)";

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString deb = qEnvironmentVariable("VELMORA_DEB");
        // tests/package/CMakeLists.txt names the package only where dpkg-deb and dpkg-shlibdeps are.
        if (deb.isEmpty())
            TOOL_MISSING("dpkg-deb or dpkg-shlibdeps", "dpkg-dev");
        ASSERT_TRUE(QFileInfo(deb).isFile()) << deb.toStdString() << " was not made";
        ASSERT_TRUE(root.isValid());
        const TProcessResult unpacked =
            RunProcess(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root.path()});
        ASSERT_TRUE(unpacked.started);
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    }

    QString InRoot(const QString& path) const { return QDir(root.path()).filePath(path); }

    QTemporaryDir root;
};

TEST_F(PackageTest, HoldsWhatTheInstalledProgramNeeds) {
    QStringList files = {
        QStringLiteral("usr/bin/ParserVelmora"),
        QStringLiteral("usr/share/applications/ParserVelmora.desktop"),
        QStringLiteral("usr/share/parservelmora/01cert.pem"),
        QStringLiteral("usr/share/parservelmora/01key.pem"),
        QStringLiteral("usr/share/doc/parservelmora/copyright"),
        QStringLiteral("usr/share/doc/parservelmora/changelog.gz"),
    };
    for (const char* size : {"16", "24", "32", "48", "256"})
        files.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/parservelmora.png").arg(QLatin1String(size)));
    for (const QString& file : files) {
        const QFileInfo info(InRoot(file));
        EXPECT_TRUE(info.isFile()) << file.toStdString();
        // Every user reads them, the key included (its pass phrase guards it).
        EXPECT_TRUE(info.permissions().testFlag(QFileDevice::ReadOther)) << file.toStdString();
    }
    EXPECT_TRUE(
        QFileInfo(InRoot(QStringLiteral("usr/bin/ParserVelmora"))).permissions().testFlag(QFileDevice::ExeOther));
    const QByteArray entry = ReadAll(InRoot(QStringLiteral("usr/share/applications/ParserVelmora.desktop")));
    EXPECT_TRUE(entry.contains("\nExec=ParserVelmora\n")) << "the menu starts the program by its name in /usr/bin";
    EXPECT_TRUE(entry.contains("\nIcon=parservelmora\n"));
    // The tests' copy of the command line, whose pace the environment shortens, never ships, and neither
    // program knows the variables it reads.
    for (const char* program : {"usr/bin/ParserVelmora", "usr/bin/velmora-cli"})
        EXPECT_FALSE(ReadAll(InRoot(QLatin1String(program))).contains("VELMORA_TEST_")) << program;
    QDirIterator all(root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (all.hasNext())
        EXPECT_NE(all.nextFileInfo().fileName().toStdString(), "velmora-cli-test") << all.filePath().toStdString();
}

TEST_F(PackageTest, TheMenuEntryIsValid) {
    REQUIRE_TOOL("desktop-file-validate", "desktop-file-utils");
    const QString validator = FindTool("desktop-file-validate");
    const TProcessResult checked =
        RunProcess(validator, {InRoot(QStringLiteral("usr/share/applications/ParserVelmora.desktop"))});
    ASSERT_TRUE(checked.started);
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString() << checked.err.toStdString();
    EXPECT_TRUE(checked.out.isEmpty()) << checked.out.toStdString(); // no hints either
}

// Both programs carry the distribution's hardening: fortified functions, stack protector, PIE, and
// relro with bindnow. lintian looks at the package as the archive would; hardening-check at each
// program (its control-flow check is left out: it does not recognise what Debian 12's compiler
// leaves).
TEST_F(PackageTest, BothProgramsAreHardened) {
    REQUIRE_TOOL("lintian", "lintian");
    REQUIRE_TOOL("hardening-check", "devscripts");
    const QString lintian = FindTool("lintian");
    const QString hardeningCheck = FindTool("hardening-check");

    const TProcessResult lint =
        RunProcess(lintian, {QStringLiteral("-I"), QStringLiteral("--pedantic"), qEnvironmentVariable("VELMORA_DEB")});
    ASSERT_TRUE(lint.started);
    for (const char* tag :
         {"hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro", "hardening-no-pie"})
        EXPECT_FALSE(lint.out.contains(tag)) << lint.out.toStdString();

    for (const char* program : {"usr/bin/ParserVelmora", "usr/bin/velmora-cli"}) {
        SCOPED_TRACE(program);
        const TProcessResult checked =
            RunProcess(hardeningCheck, {QStringLiteral("--nocfprotection"), InRoot(QLatin1String(program))});
        ASSERT_TRUE(checked.started);
        EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString() << checked.err.toStdString();
    }
}

// Software centres list the program by its AppStream metadata, which names the menu entry and passes
// the validator without a warning.
TEST_F(PackageTest, TheAppStreamMetadataIsValid) {
    const QString metainfo = InRoot(QStringLiteral("usr/share/metainfo/ru.velmora.ParserVelmora.metainfo.xml"));
    ASSERT_TRUE(QFileInfo(metainfo).isFile());
    const QByteArray xml = ReadAll(metainfo);
    EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">ParserVelmora.desktop</launchable>"));
    EXPECT_TRUE(xml.contains("<project_license>LicenseRef-proprietary</project_license>"));
    EXPECT_TRUE(QFileInfo(InRoot(QStringLiteral("usr/share/applications/ParserVelmora.desktop"))).isFile());

    REQUIRE_TOOL("appstreamcli", "appstream");
    const QString validator = FindTool("appstreamcli");
    const TProcessResult checked = RunProcess(
        validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"), metainfo});
    ASSERT_TRUE(checked.started);
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString() << checked.err.toStdString();
    // Errors, warnings and infos each print a line of their own, "E: ", "W: " or "I: ".
    for (const QByteArray& line : checked.out.split('\n'))
        EXPECT_FALSE(line.startsWith("E:") || line.startsWith("W:")) << checked.out.toStdString();
}

// The team's daily searches: a systemd user service and its timer, as the README tells a user to
// enable them, and enabled by nobody. systemd-analyze checks them against the unpacked package, so
// that the program the service starts is the package's own. Debian 12's systemd-analyze takes --root
// only for system units: the check reads them as such, beside the targets the host's systemd defines
// (what every unit's default dependencies name); nothing in either unit is specific to one scope.
TEST_F(PackageTest, TheDailyTimerIsAValidUserUnitThatNobodyEnabled) {
    const QString userUnits = InRoot(QStringLiteral("usr/lib/systemd/user"));
    const QByteArray service = ReadAll(QDir(userUnits).filePath(QStringLiteral("velmora-team-daily.service")));
    const QByteArray timer = ReadAll(QDir(userUnits).filePath(QStringLiteral("velmora-team-daily.timer")));
    ASSERT_FALSE(service.isEmpty());
    ASSERT_FALSE(timer.isEmpty());
    for (const char* line :
         {"\nType=oneshot\n", "\nExecStart=/usr/bin/velmora-cli --team-daily\n",
          // Started again only when the team database could not be reached, and not for ever.
          "\nRestart=on-failure\n", "\nRestartPreventExitStatus=1 2 129 130 143\n", "\nRestartSec=5min\n",
          // Unattended, with what a user's unit can take from it.
          "\nNoNewPrivileges=yes\n", "\nLockPersonality=yes\n", "\nRestrictRealtime=yes\n", "\nRestrictSUIDSGID=yes\n",
          "\nSystemCallArchitectures=native\n", "\nUMask=0077\n", "\nNice=10\n", "\nIOSchedulingClass=idle\n"})
        EXPECT_TRUE(service.contains(line)) << line << service.toStdString();
    // The start limit is the unit's: in [Service] systemd would take it for an unknown setting of old.
    const qsizetype serviceSection = service.indexOf("\n[Service]\n");
    ASSERT_GE(serviceSection, 0);
    for (const char* line : {"\nStartLimitIntervalSec=2h\n", "\nStartLimitBurst=4\n"}) {
        const qsizetype at = service.indexOf(line);
        EXPECT_TRUE(at >= 0 && at < serviceSection) << line << service.toStdString();
    }
    // A long morning is not cut short: a start limit of hours, not systemd's default 90 s for a oneshot.
    const QRegularExpressionMatch startTimeout =
        QRegularExpression(QStringLiteral("\nTimeoutStartSec=(\\d+)h\n")).match(QString::fromUtf8(service));
    ASSERT_TRUE(startTimeout.hasMatch()) << service.toStdString();
    EXPECT_GE(startTimeout.captured(1).toInt(), 2);
    for (const char* line : {"\nOnCalendar=Mon..Fri *-*-* 08:00:00\n", "\nPersistent=true\n",
                             "\nRandomizedDelaySec=10min\n", "\nWantedBy=timers.target\n"})
        EXPECT_TRUE(timer.contains(line)) << line << timer.toStdString();
    // The manual page both units point to ships with them.
    for (const QByteArray& unit : {service, timer})
        EXPECT_TRUE(unit.contains("\nDocumentation=man:velmora-cli(1)\n")) << unit.toStdString();
    EXPECT_TRUE(QFileInfo(InRoot(QStringLiteral("usr/share/man/man1/velmora-cli.1.gz"))).isFile());
    // Enabling is a link under /etc; the package brings nothing there.
    EXPECT_FALSE(QFileInfo::exists(InRoot(QStringLiteral("etc"))));

    REQUIRE_TOOL("systemd-analyze", "systemd");
    const QString analyze = FindTool("systemd-analyze");
    const QString systemUnits = InRoot(QStringLiteral("etc/systemd/system"));
    const QString targets = InRoot(QStringLiteral("usr/lib/systemd/system"));
    ASSERT_TRUE(QDir().mkpath(systemUnits));
    ASSERT_TRUE(QDir().mkpath(targets));
    for (const QString& name :
         {QStringLiteral("velmora-team-daily.service"), QStringLiteral("velmora-team-daily.timer")})
        ASSERT_TRUE(QFile::copy(QDir(userUnits).filePath(name), QDir(systemUnits).filePath(name)));
    const QDir hostUnits(QStringLiteral("/usr/lib/systemd/system"));
    for (const QString& name : hostUnits.entryList({QStringLiteral("*.target")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(hostUnits.filePath(name), QDir(targets).filePath(name)));

    // The check must be able to fail: without the program the service starts, it does.
    const QString cli = InRoot(QStringLiteral("usr/bin/velmora-cli"));
    const QString aside = InRoot(QStringLiteral("velmora-cli.aside"));
    struct Case {
        const char* name;
        bool programThere;
    };
    for (const Case& c : {Case{"as packaged", true}, Case{"without the program", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.programThere) {
            ASSERT_TRUE(QFile::rename(cli, aside));
        }
        const TProcessResult checked = RunProcess(
            analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), QStringLiteral("--root=") + root.path(),
                      QStringLiteral("/etc/systemd/system/velmora-team-daily.service"),
                      QStringLiteral("/etc/systemd/system/velmora-team-daily.timer")});
        ASSERT_TRUE(checked.started);
        const std::string said = checked.out.toStdString() + checked.err.toStdString();
        if (c.programThere) {
            EXPECT_EQ(checked.exitCode, 0) << said;
            // A setting systemd does not know is only a warning, and would be ignored in use.
            EXPECT_TRUE(checked.out.isEmpty() && checked.err.isEmpty()) << said;
        } else {
            EXPECT_NE(checked.exitCode, 0) << said;
            EXPECT_TRUE(checked.err.contains("/usr/bin/velmora-cli")) << said;
            ASSERT_TRUE(QFile::rename(aside, cli));
        }
    }
}

// A run of the unpacked command line, started as the menu starts the window (in the home directory)
// and from a directory nobody may write: the client certificate comes from the package's data
// directory, and the result, the log and, where needed, the raw first page land in the documents
// folder, the result named there by its full path.
TEST_F(PackageTest, AnUnpackedRunFindsItsCertificateAndSavesToTheDocumentsFolder) {
    const QString binDir = InRoot(QStringLiteral("usr/bin"));
    const QString cli = QDir(binDir).filePath(QStringLiteral("velmora-cli"));
    // A package without the command line is the very fault this test is for, never a reason to skip it.
    ASSERT_TRUE(QFileInfo(cli).isExecutable()) << "the package holds no velmora-cli";
    const bool root_ = geteuid() == 0;
    if (root_ &&
        RunProcess(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}).exitCode != 0)
        GTEST_SKIP() << "running as root without the right to make a mount namespace (unshare --mount), so the "
                        "program's directory cannot be made read-only for this run";

    struct Case {
        const char* name;
        bool startReadOnly;
    };
    const Case cases[] = {
        {"from the menu: the home directory", false},
        {"from a directory nobody may write", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        const QString startDir = c.startReadOnly ? elsewhere.path() : home.path();
        const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents/Парсер Velmora"));

        TFixtureSite site;
        TListPage list;
        list.vacancyCount = QStringLiteral("1");
        list.items = {{site.Url(QStringLiteral("/vacancy/9/")), QStringLiteral("Столяр")}};
        const QByteArray listBody = ListPageHtml(list);
        site.Serve("/vacancy/?q=joiner", OkResponse(listBody));
        TCardPage card;
        card.title = QStringLiteral("Столяр");
        card.company = QStringLiteral("ООО Мебель");
        card.salary = QStringLiteral("50 000 руб.");
        card.duties = QStringLiteral("Сборка");
        card.contact = TContactPerson{QStringLiteral("Олег"), QStringLiteral("+7 901"), QStringLiteral("o@m.ru")};
        site.Serve("/vacancy/9/", OkResponse(CardPageHtml(card)));
        const QString address = site.Url(QStringLiteral("/vacancy/?q=joiner"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        TProcessResult run;
        if (root_) {
            run = RunProcess(QStringLiteral("unshare"),
                             {QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("sh"),
                              QStringLiteral("-c"), QLatin1String(kConfinedStart), QStringLiteral("sh"), binDir,
                              startDir, c.startReadOnly ? QStringLiteral("1") : QStringLiteral("0"), cli, address},
                             env);
        } else {
            // Permission bits do stop a user who is not root.
            const auto readOnly =
                QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
            ASSERT_TRUE(QFile::setPermissions(binDir, readOnly));
            if (c.startReadOnly) {
                ASSERT_TRUE(QFile::setPermissions(startDir, readOnly));
            }
            run = RunProcess(cli, {address}, env, startDir);
            QFile::setPermissions(startDir, readOnly | QFileDevice::WriteOwner);
            QFile::setPermissions(binDir, readOnly | QFileDevice::WriteOwner);
        }
        ASSERT_TRUE(run.started);
        const std::string said = run.err.toStdString();
        ASSERT_EQ(run.exitCode, 0) << said;

        // Every request offered the package's client certificate.
        const std::vector<TRecordedRequest> requests = site.Requests();
        ASSERT_EQ(requests.size(), 2u) << said;
        for (const TRecordedRequest& r : requests)
            EXPECT_EQ(r.clientCertificateSubject, QByteArray("/CN=ParserVelmora")) << r.target.toStdString();

        const QStringList results = QDir(documents).entryList({QStringLiteral("results-*.csv")}, QDir::Files);
        ASSERT_EQ(results.size(), 1) << said;
        const QString resultPath = QDir(documents).filePath(results.first());
        EXPECT_TRUE(QString::fromUtf8(run.out).split(u'\n').contains(resultPath)) << run.out.toStdString();
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(kExportLine + resultPath + u'\n')) << said;
        const QString header =
            QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. обязанности\";"
                           "\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n");
        const QString row = QStringLiteral("\"%1\";\"Столяр\";\"ООО Мебель\";\"Сборка\";\"50 000 руб.\";\"Олег\";"
                                           "\"'+7901\";\"o@m.ru\"\r\n")
                                .arg(site.Url(QStringLiteral("/vacancy/9/")));
        EXPECT_EQ(ReadAll(resultPath), Cp1251(header + row)) << FromCp1251(ReadAll(resultPath)).toStdString();
        const QStringList workbooks = QDir(documents).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files);
        ASSERT_EQ(workbooks.size(), 1) << said;
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(kExportLine + QDir(documents).filePath(workbooks.first())))
            << said;

        const QStringList logs = QDir(documents).entryList({QStringLiteral("log-*.txt")}, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        const QByteArray log = ReadAll(QDir(documents).filePath(logs.first()));
        EXPECT_TRUE(log.contains((kExportLine + resultPath + QStringLiteral("\r\n")).toUtf8())) << log.toStdString();
        EXPECT_TRUE(log.endsWith(": Работа завершена\r\n")) << log.toStdString();

        const QString rawDir = c.startReadOnly ? documents : home.path();
        EXPECT_EQ(ReadAll(QDir(rawDir).filePath(QStringLiteral("response.html"))), listBody);
        // Nothing was left in the program's directory.
        const QStringList programs = QDir(binDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : programs)
            EXPECT_TRUE(name == QStringLiteral("ParserVelmora") || name == QStringLiteral("velmora-cli"))
                << name.toStdString();
    }
}

} // namespace

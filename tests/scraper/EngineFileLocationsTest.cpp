// Whole runs started where an installed program is started: from a directory the program cannot
// write and without the certificate pair in the working directory. The real worker and HTTPS client
// against the local fixture site; the program's directory is the test executable's.
#include "platform/FileLocations.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/RecordingRunView.h"
#include "support/TestWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// The certificate pair's file names; PlaceCerts copies both from the build directory, and the last
// test checks that each failure line names the certificate file in quotes.
const QString kCert = QStringLiteral("01cert.pem");
const QString kKey = QStringLiteral("01key.pem");
// The prefix of the line a run prints for each exported file; the first test appends either the
// bare file name or the full path and looks for the result among the view's texts.
const QString kExportLine = QStringLiteral(": Сохраняем данные в файл Excel: ");

// Where a case puts the certificate pair; the table in the first test uses WorkingDirectory and
// ProgramDirectory.
enum class CertAt { WorkingDirectory, ProgramDirectory, Nowhere };

class EngineFileLocationsTest : public ::testing::Test {
protected:
    // Each temporary directory must exist. HOME is swapped for a fresh directory and
    // XDG_CONFIG_HOME is cleared, with the old values kept for TearDown to put back.
    void SetUp() override {
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(outDir.isValid());
        ASSERT_TRUE(home.isValid());
        certDir = qEnvironmentVariable("VELMORA_CERT_DIR");
        // The assertion stops the test before any copy is tried when the variable is missing.
        ASSERT_FALSE(certDir.isEmpty()) << "VELMORA_CERT_DIR names the build directory with 01cert.pem";
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        // Saved so that each case and TearDown can return here after changing into /proc or
        // workDir.
        previousDir = QDir::currentPath();
    }
    // A run still going is stopped and waited on for up to 20 seconds until OnTerminate clears the
    // pointer, so no thread outlives the view and directories. Only then are the directory, the
    // copied certificates and the environment restored.
    void TearDown() override {
        if (worker != nullptr) {
            worker->StopRun();
            EXPECT_TRUE(WaitUntil([this] { return worker == nullptr; }, 20000));
        }
        QDir::setCurrent(previousDir);
        for (const QString& placed : placedCerts)
            QFile::remove(placed);
        qputenv("HOME", oldHome);
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
    }

    // Any earlier copy is removed first because QFile::copy does not overwrite an existing target.
    // Each path is recorded so that the end of a case or TearDown can delete it.
    void PlaceCerts(const QString& dir) {
        for (const QString& name : {kCert, kKey}) {
            const QString target = QDir(dir).filePath(name);
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(QDir(certDir).filePath(name), target)) << target.toStdString();
            placedCerts.append(target);
        }
    }

    // release() leaves the fixture with only a raw pointer. OnTerminate clears both worker and
    // view.run when the thread ends, which is what WaitUntil polls for. The assertion fails if the
    // run is not over within 20 seconds.
    void Run(const QString& address, const TOutputDirectory& output) {
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = 20, .errorPauseMs = 50}, output);
        w->View = &view;
        w->OnTerminate = [this](TThread*) {
            worker = nullptr;
            view.run = nullptr;
        };
        view.address = address;
        worker = w.release();
        view.run = worker;
        worker->Resume();
        ASSERT_TRUE(WaitUntil([this] { return worker == nullptr; }, 20000));
    }

    QTemporaryDir workDir;
    QTemporaryDir outDir;
    QTemporaryDir home;
    QString certDir;
    QString previousDir;
    QByteArray oldHome;
    QByteArray oldConfigHome;
    // Tells an unset XDG_CONFIG_HOME from an empty one, since qgetenv returns an empty array for
    // both.
    bool hadConfigHome = false;
    QStringList placedCerts;
    TRecordingRunView view;
    // Non-null only while a run is going; OnTerminate sets it back to null.
    TScraper* worker = nullptr;
};

TEST_F(EngineFileLocationsTest, TheCertificateIsFoundAndTheFilesLandWhereTheUserCanFindThem) {
    struct Case {
        const char* name;
        CertAt cert;
        bool readOnlyStart; // started in a directory nobody can write, root included
        bool fallback;      // the run's output goes to the documents folder
    };
    const Case cases[] = {
        {"started from the build directory", CertAt::WorkingDirectory, false, false},
        {"started from the menu of an installed program", CertAt::ProgramDirectory, true, true},
    };
    // The test executable's directory plays the installed program's directory in the second case.
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so the texts and events of the case before do not count.
        view = TRecordingRunView();
        const QString startDir = c.readOnlyStart ? QStringLiteral("/proc") : workDir.path();
        // If files can be created in /proc, as root may, no start directory here refuses writes,
        // so the whole test is skipped rather than run with a writable start.
        if (c.readOnlyStart && CanCreateFilesIn(startDir))
            GTEST_SKIP() << "/proc takes files here, so no directory refuses root";
        // In the first case the pair sits in workDir, which is also the start directory. In the
        // second it sits beside the executable, and the start directory has none.
        PlaceCerts(c.cert == CertAt::WorkingDirectory ? workDir.path() : programDir);
        ASSERT_TRUE(QDir::setCurrent(startDir));
        const QString documents = DocumentsFallbackDirectory();
        const QString out = c.fallback ? documents : outDir.path();

        TFixtureSite site;
        TListPage list;
        list.vacancyCount = QStringLiteral("1");
        // A one-item list pointing at the card served below, so exactly two requests are expected:
        // the list, then the card.
        list.items = {{site.Url(QStringLiteral("/vacancy/5/")), QStringLiteral("Швея")}};
        const QByteArray listBody = ListPageHtml(list);
        site.Serve("/vacancy/?q=sew", OkResponse(listBody));
        TCardPage card;
        card.title = QStringLiteral("Швея");
        site.Serve("/vacancy/5/", OkResponse(CardPageHtml(card)));

        Run(site.Url(QStringLiteral("/vacancy/?q=sew")), TOutputDirectory{out, c.fallback});
        // Restored at once, so that any early return from a failed assertion and the next case
        // start from the saved directory.
        QDir::setCurrent(previousDir);

        const std::vector<TRecordedRequest> requests = site.Requests();
        ASSERT_EQ(requests.size(), 2u) << Lines(view.Texts());
        // Each request must have presented the client certificate with this subject, which shows
        // the pair was found wherever the case put it.
        for (const TRecordedRequest& r : requests)
            EXPECT_EQ(r.clientCertificateSubject, QByteArray("/CN=ParserVelmora")) << r.target.toStdString();

        const QStringList results = QDir(out).entryList({QStringLiteral("results-*.csv")}, QDir::Files);
        ASSERT_EQ(results.size(), 1) << Lines(view.Texts());
        const QString resultPath = QDir(out).filePath(results.first());
        const QStringList workbooks = QDir(out).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files);
        ASSERT_EQ(workbooks.size(), 1) << Lines(view.Texts());
        const QString workbookPath = QDir(out).filePath(workbooks.first());
        // Both files are named by their full path when they went to the documents folder.
        for (const QString& file : {resultPath, workbookPath}) {
            const QString named = c.fallback ? file : QFileInfo(file).fileName();
            EXPECT_TRUE(view.Texts().contains(kExportLine + named)) << Lines(view.Texts());
            // The written event names the full path in both cases.
            EXPECT_TRUE(view.events.contains(QStringLiteral("written ") + file));
        }
        const QStringList logs = QDir(out).entryList({QStringLiteral("log-*.txt")}, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        // The log must hold exactly the view's lines, each ending in CRLF and encoded as UTF-8.
        // For example, lines "a" and "b" give "a\r\nb\r\n".
        EXPECT_EQ(ReadAll(QDir(out).filePath(logs.first())),
                  (view.lines.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());

        // The raw first page: in the working directory, or beside the results when that refuses it.
        const QString rawDir = c.readOnlyStart ? documents : workDir.path();
        EXPECT_EQ(ReadAll(QDir(rawDir).filePath(QStringLiteral("response.html"))), listBody);

        // Removed per case, so that each case starts with only the pair it places.
        for (const QString& placed : placedCerts)
            QFile::remove(placed);
        placedCerts.clear();
    }
}

// With the pair nowhere, every HTTPS request fails as it always did, naming the file, and the run
// still ends with its log.
TEST_F(EngineFileLocationsTest, WithoutTheCertificateEveryRequestFailsNamingTheFile) {
    const QStringList places = ProgramDataDirectories();
    // A certificate result other than the bare name means a pair was found in one of these places,
    // so the run would not fail and the test is skipped.
    const TCredentialFiles found = FindCredentialFiles(kCert, kKey, places);
    if (found.certificate != kCert)
        GTEST_SKIP() << "an installed pair is present at " << found.certificate.toStdString();
    // PlaceCerts is not called, so workDir holds no pair.
    ASSERT_TRUE(QDir::setCurrent(workDir.path()));

    TFixtureSite site;
    site.Serve("/vacancy/?q=x", OkResponse(ListPageHtml(TListPage{})));
    Run(site.Url(QStringLiteral("/vacancy/?q=x")), TOutputDirectory{outDir.path(), false});

    // Without the pair, no request reaches the fixture site.
    EXPECT_TRUE(site.Requests().empty());
    int failures = 0;
    for (const QString& text : view.Texts()) {
        if (!text.startsWith(QStringLiteral(": Ошибка: ERROR_")))
            continue;
        ++failures;
        EXPECT_TRUE(text.contains(QStringLiteral("\"01cert.pem\""))) << text.toStdString();
    }
    EXPECT_EQ(failures, 5) << Lines(view.Texts());
    // Nothing was collected, so no result file is written, yet the run's log is still written
    // once.
    EXPECT_TRUE(QDir(outDir.path()).entryList({QStringLiteral("results-*.csv")}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir(outDir.path()).entryList({QStringLiteral("log-*.txt")}, QDir::Files).size(), 1);
}

} // namespace

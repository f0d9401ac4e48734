// Where the program finds its certificate pair and where its files go when the program's directory
// is not the user's. The tests run as root, so a directory that root cannot write is one of the
// kernel's (/proc) or a path through a regular file, not one with its write bits cleared.
#include "platform/FileLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// FindCredentialFiles takes these names as arguments, so they are only the names the tests create
// and look for.
const QString kCert = QStringLiteral("01cert.pem");
const QString kKey = QStringLiteral("01key.pem");

// Creates or truncates the file with some content; a failed ASSERT here returns only from this
// helper, not from the calling test.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("pem");
}

// Sets an environment variable for one test and puts the old value back.
class TScopedEnv {
public:
    // Records whether the variable was set at all, not just its value, so the destructor can tell
    // unset from set-to-empty and restore the exact prior state; a nullopt value unsets it.
    TScopedEnv(const char* name, const std::optional<QByteArray>& value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TScopedEnv() {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    // Kept as a pointer, so the name must outlive the object, as the string literals used here do.
    const char* m_name;
    std::optional<QByteArray> m_old;
};

class FileLocationsTest : public ::testing::Test {
protected:
    // Each test gets fresh directories under a temporary root and runs with work as its current
    // directory, because bare names are resolved there.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"work", "first", "second", "home"})
            ASSERT_TRUE(QDir(root.path()).mkdir(QLatin1String(name)));
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Dir("work")));
    }
    // Puts the old working directory back before the fixture's temporary root is deleted.
    void TearDown() override { QDir::setCurrent(previousDir); }

    QString Dir(const char* name) const { return QDir(root.path()).filePath(QLatin1String(name)); }

    QTemporaryDir root;
    QString previousDir;
};

TEST_F(FileLocationsTest, TheCertificatePairComesFromTheFirstPlaceThatHoldsBoth) {
    struct Case {
        const char* name;
        QStringList work, first, second; // the files each place holds
        QString expectedDir;             // empty: the bare names, read from the working directory
    };
    const QStringList both{kCert, kKey};
    const Case cases[] = {
        {"working directory first", both, both, both, {}},
        {"then the program's directory", {}, both, both, Dir("first")},
        {"then the data directory", {}, {}, both, Dir("second")},
        // A key only fits its own certificate: half a pair is passed over, never mixed with another.
        {"half a pair in the working directory", {kCert}, {kKey}, both, Dir("second")},
        {"halves in two places make no pair", {kKey}, {kCert}, {}, {}},
        {"nowhere", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's directories, so each case first clears both files from all
        // three places; removing a file that is absent just returns false.
        for (const char* place : {"work", "first", "second"}) {
            for (const QString& name : {kCert, kKey})
                QFile::remove(QDir(Dir(place)).filePath(name));
        }
        for (const QString& name : c.work)
            Touch(QDir(Dir("work")).filePath(name));
        for (const QString& name : c.first)
            Touch(QDir(Dir("first")).filePath(name));
        for (const QString& name : c.second)
            Touch(QDir(Dir("second")).filePath(name));

        const TCredentialFiles found = FindCredentialFiles(kCert, kKey, {Dir("first"), Dir("second")});
        // This branch also covers the cases where no place holds a whole pair: the result is still
        // the bare names, not empty paths.
        if (c.expectedDir.isEmpty()) {
            EXPECT_EQ(found.certificate, kCert);
            EXPECT_EQ(found.key, kKey);
        } else {
            EXPECT_EQ(found.certificate, QDir(c.expectedDir).filePath(kCert));
            EXPECT_EQ(found.key, QDir(c.expectedDir).filePath(kKey));
        }
    }
}

TEST_F(FileLocationsTest, ADirectoryNamedLikeTheCertificateIsNoCertificate) {
    // A directory with the certificate's name beside a real key must not count as a pair, so the
    // search moves on to first, which holds both as files.
    ASSERT_TRUE(QDir(Dir("work")).mkdir(kCert));
    Touch(QDir(Dir("work")).filePath(kKey));
    for (const QString& name : {kCert, kKey})
        Touch(QDir(Dir("first")).filePath(name));
    EXPECT_EQ(FindCredentialFiles(kCert, kKey, {Dir("first")}).certificate, QDir(Dir("first")).filePath(kCert));
}

TEST_F(FileLocationsTest, TheDataDirectoriesStartWithTheProgramsOwnAndEndAbsolute) {
    const QStringList dirs = ProgramDataDirectories();
    ASSERT_GE(dirs.size(), 2);
    EXPECT_EQ(dirs.first(), QCoreApplication::applicationDirPath());
    for (const QString& dir : dirs) {
        EXPECT_TRUE(QDir::isAbsolutePath(dir)) << dir.toStdString();
        // Every entry other than the first must be absolute and end in the program's own data
        // folder name.
        EXPECT_TRUE(dir == dirs.first() || dir.endsWith(QStringLiteral("/parservelmora"))) << dir.toStdString();
    }
}

TEST_F(FileLocationsTest, OnlyADirectoryThatTakesAFileCountsAsWritable) {
    // A regular file that later cases try to pass through or treat as a directory.
    Touch(QDir(Dir("work")).filePath(QStringLiteral("plain")));
    struct Case {
        const char* name;
        QString dir;
        bool writable;
    };
    const Case cases[] = {
        {"a directory of ours", Dir("first"), true},
        {"the kernel's, refused even to root", QStringLiteral("/proc"), false},
        {"a path through a regular file", QDir(Dir("work")).filePath(QStringLiteral("plain/sub")), false},
        {"a regular file", QDir(Dir("work")).filePath(QStringLiteral("plain")), false},
        {"a directory that does not exist", Dir("missing"), false},
        {"no directory at all", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without /proc no case shows a directory that root cannot write, so its absence is
        // reported as a failure rather than passed silently.
        if (c.dir == QStringLiteral("/proc") && !QFileInfo(c.dir).isDir()) {
            ADD_FAILURE() << "/proc is not mounted here";
            continue;
        }
        EXPECT_EQ(CanCreateFilesIn(c.dir), c.writable);
    }
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(Dir("first")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(FileLocationsTest, AnUnwritableDirectoryFallsBackToTheDocumentsFolder) {
    const QString home = Dir("home");
    // HOME points into the temporary root and XDG_CONFIG_HOME is unset, so the documents folder is
    // derived from this home alone and not from the real user's settings.
    const TScopedEnv homeEnv("HOME", home.toUtf8());
    const TScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    const QString documents = QDir(home).filePath(QStringLiteral("Documents/Парсер Velmora"));

    const TOutputDirectory writable = ChooseOutputDirectory(Dir("first"));
    EXPECT_EQ(writable.path, Dir("first"));
    EXPECT_FALSE(writable.fallback);
    // The fallback folder is made only when it is chosen, not as a side effect of checking a
    // writable directory.
    EXPECT_FALSE(QFileInfo::exists(documents)) << "made without need";

    // /proc cannot take a file even as root, so the choice falls to the documents folder, which is
    // then created.
    const TOutputDirectory readOnly = ChooseOutputDirectory(QStringLiteral("/proc"));
    EXPECT_EQ(readOnly.path, documents);
    EXPECT_TRUE(readOnly.fallback);
    EXPECT_TRUE(CanCreateFilesIn(documents)) << "the folder is made and takes files";
}

// The user's own documents folder counts, wherever xdg-user-dirs put it (here under a Russian name,
// as a Russian desktop names it).
TEST_F(FileLocationsTest, TheDocumentsFolderIsTheOneTheDesktopNames) {
    const QString home = Dir("home");
    const TScopedEnv homeEnv("HOME", home.toUtf8());
    const TScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    // The user-dirs file goes under $HOME/.config, the place read when XDG_CONFIG_HOME is unset;
    // the UTF-8 folder name it names is the one the expected path spells out.
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".config")));
    QFile dirs(QDir(home).filePath(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(
        "XDG_DOCUMENTS_DIR=\"$HOME/\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B\"\n");
    dirs.close();

    const QString expected = QDir(home).filePath(QStringLiteral("Документы/Парсер Velmora"));
    // Looking up the folder also creates it, as the isDir check shows.
    EXPECT_EQ(DocumentsFallbackDirectory(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    const TOutputDirectory out = ChooseOutputDirectory(QStringLiteral("/proc"));
    EXPECT_EQ(out.path, expected);
    EXPECT_TRUE(out.fallback);
}

} // namespace

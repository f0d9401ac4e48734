/*
 * Locates the files the program reads and picks where it writes. A credential pair is looked up in
 * the working directory and then in given directories. Output goes to a directory shown to be
 * writable by actually making a temporary file there, with the documents folder as the fallback.
 * The functions share no state; ChooseOutputDirectory builds on CanCreateFilesIn and
 * DocumentsFallbackDirectory.
 */
#include "platform/FileLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool IsReadableFile(const QString& path) {
    // isFile rules out a directory of that name, which would pass a readable check on its own.
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

TCredentialFiles FindCredentialFiles(const QString& certificateName, const QString& keyName,
                                     const QStringList& elsewhere) {
    if (IsReadableFile(certificateName) && IsReadableFile(keyName))
        return {certificateName, keyName};
    for (const QString& directory : elsewhere) {
        const QDir dir(directory);
        const QString certificate = dir.absoluteFilePath(certificateName);
        const QString key = dir.absoluteFilePath(keyName);
        // Both files must be readable in the same directory before it is chosen; one file here and
        // the other elsewhere is passed over.
        if (IsReadableFile(certificate) && IsReadableFile(key))
            return {QDir::cleanPath(certificate), QDir::cleanPath(key)};
    }
    return {certificateName, keyName};
}

QStringList ProgramDataDirectories() {
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList directories{
        programDir, QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(VELMORA_DATA_DIR_FROM_PROGRAM)),
        QDir::cleanPath(QStringLiteral(VELMORA_DATA_DIR))};
    // When the program already sits in a data directory the same path would be tried twice; the
    // first place of each is kept, so the order stays.
    directories.removeDuplicates();
    return directories;
}

bool CanCreateFilesIn(const QString& directory) {
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        return false;
    QTemporaryFile probe(QDir(directory).filePath(QStringLiteral(".write-probe-XXXXXX")));
    return probe.open(); // removed again when the probe goes
}

QString DocumentsFallbackDirectory() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    const QString folder = QDir(documents).filePath(QStringLiteral("Парсер Velmora"));
    // A folder that cannot be made is left to the write, whose error names the path.
    QDir().mkpath(folder);
    return folder;
}

TOutputDirectory ChooseOutputDirectory(const QString& preferred) {
    if (CanCreateFilesIn(preferred))
        return {preferred, false};
    const QString fallback = DocumentsFallbackDirectory();
    // With no documents folder the preferred directory comes back, though unwritable and not
    // marked as a fallback, so the later write fails naming it.
    if (fallback.isEmpty())
        return {preferred, false};
    return {fallback, true};
}

TOutputDirectory ProgramOutputDirectory() {
    return ChooseOutputDirectory(QCoreApplication::applicationDirPath());
}

QString SettingsFilePath() {
    // Not through the application's organisation name: that would move the journal's data directory.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Парсер Velmora/velmora.conf");
}

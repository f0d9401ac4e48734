#pragma once

#include <QString>
#include <QStringList>

// Where the program finds the files it reads and puts the files it writes. An installed program lives
// in a directory that is not the user's, and the menu starts it in the home directory: these answer
// for that case as well as for a program started from its build directory.

// The client certificate and its key, as the TLS set-up should name them.
struct TCredentialFiles {
    QString certificate;
    QString key;
};

// The first place that holds both files: the working directory (the bare names, as before), then each
// of `elsewhere` in order (full paths). The two always come from one place, since a key only fits its
// own certificate. When no place holds both, the bare names: the set-up then fails naming the file
// missing from the working directory, and a file put there later still counts.
TCredentialFiles FindCredentialFiles(const QString& certificateName, const QString& keyName,
                                     const QStringList& elsewhere);

// Where an installed program keeps its read-only files, after the working directory: the program's own
// directory, the data directory beside it (an installed tree, wherever it was unpacked) and the data
// directory the build was configured for.
QStringList ProgramDataDirectories();

// True when a file can be made in `directory`. Tried for real: permission bits do not stop root, and
// say nothing about a read-only mount.
bool CanCreateFilesIn(const QString& directory);

// "Парсер Velmora" in the user's documents folder (the XDG documents directory), created when missing;
// empty when the system names no documents folder.
QString DocumentsFallbackDirectory();

struct TOutputDirectory {
    QString path;
    bool fallback = false; // true when `path` is the documents folder instead of the one asked for
};

// `preferred` when a file can be made there, otherwise the documents folder: a result file that cannot
// be written loses the whole run.
TOutputDirectory ChooseOutputDirectory(const QString& preferred);
// Where a run's result and log files go by default: beside the program, or else the documents folder.
TOutputDirectory ProgramOutputDirectory();

// The program's settings file, "velmora.conf" in "Парсер Velmora" under the user's configuration
// directory ($XDG_CONFIG_HOME, else ~/.config): the window's place and the team database's address.
QString SettingsFilePath();

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What one run of the command line is asked to do.
struct TCliOptions {
    QString address;
    // Where the result and log files go: an existing, writable folder, as an absolute path.
    QString directory;
    bool fresh = false;
    bool quiet = false;
    // Tell the desktop's notification service when the run ends or its file cannot be saved.
    bool notify = false;
};

// The command line read: either a run to make, or an answer to print at once and the status to exit
// with (help, version, bad usage).
struct TCliCommand {
    std::optional<TCliOptions> run;
    QString standardOutput;
    QString standardError;
    int exitStatus = 0;
};

// Reads the arguments (the program's name first). `defaultDirectory` is where the files go without
// --dir: the window's place for them, the program's own folder.
TCliCommand ParseCommandLine(const QStringList& arguments, const QString& defaultDirectory);

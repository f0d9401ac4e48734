/*
 * Exports each search given on the command line from the team database, one after another, over a
 * single connection. Every search shares one set of settings, including the set of result names
 * already taken. Log lines go to err and file paths to out, and each search's lines also go to a
 * log file. An error from the team store returns 1 at once. A search that wrote nothing, and was
 * not a search with nothing new, sets the status to 1, but the loop goes on.
 */
#include "cli/CliTeamExport.h"

#include "cli/CliOutput.h"
#include "cli/CliRunView.h"
#include "cli/ExitStatus.h"
#include "platform/TickCount.h"
#include "scraper/RunFailure.h"
#include "scraper/RunLog.h"
#include "scraper/TeamExport.h"
#include "team/ConnInfo.h"
#include "team/TeamStore.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

// The reason is reduced to one line with the password removed.
void TeamUnreadable(const ETeamError& e, const QString& conninfo, std::FILE* err) {
    WriteBytes((QStringLiteral("velmora-cli: the team database cannot be read: ") +
                OneLineWithoutPassword(e.Message(), conninfo) + u'\n')
                   .toUtf8(),
               err);
}

// A file the run's log takes its name from the tick count: two searches exported within one tick
// must not share it.
QString FreeLogPath(const QString& directory) {
    // For example, if the tick is 1000 and that log file exists, it tries 1001 and then 1002, and
    // takes the first free name.
    quint32 tick = GetTickCount();
    while (QFile::exists(QDir(directory).filePath(LogFileName(tick))))
        ++tick;
    return QDir(directory).filePath(LogFileName(tick));
}

} // namespace

int ExportTeamSearches(const TCliOptions& options, const TOutputDirectory& output, std::FILE* err, std::FILE* out) {
    std::unique_ptr<TTeamStore> store;
    try {
        store = TTeamStore::Connect(options.teamDatabase);
    } catch (const ETeamError& e) {
        TeamUnreadable(e, options.teamDatabase, err);
        return kExitNoResult;
    }
    // The export takes no time at all: a name an earlier command gave a file this very second is taken.
    QSet<QString> taken;
    // The existing result names are read once; the same set then serves every search in the loop.
    for (const QString& name : QDir(options.directory).entryList({QStringLiteral("results-*.csv")}, QDir::Files))
        taken.insert(name);
    TTeamExportSettings settings;
    settings.directory = options.directory;
    // Full paths are used only when the default folder fell back and the chosen directory is that
    // fallback path.
    settings.fullPaths = output.fallback && options.directory == output.path;
    settings.onlyNew = options.onlyNew;
    settings.resultNamesTaken = &taken;

    int status = kExitResultWritten;
    for (const QString& address : options.addresses) {
        QStringList lines;
        // Every line is kept for the log file whatever quiet says; when quiet, err gets only the
        // failure lines.
        const auto log = [&](const QString& text) {
            const QString line = LogLine(text);
            lines.append(line);
            if (!options.quiet || IsFailureLine(line))
                WriteBytes(LogLineBytes(line), err);
        };
        const auto written = [out](const QString& path) { WriteBytes((path + u'\n').toUtf8(), out); };
        TTeamExportOutcome outcome;
        try {
            outcome = ExportTeamSearch(*store, address, settings, log, written);
        } catch (const ETeamError& e) {
            // The command returns at once: the files and logs of earlier searches stay, and later
            // searches are not tried.
            TeamUnreadable(e, options.teamDatabase, err);
            return kExitNoResult;
        }
        // A search with nothing new counts as success even though it wrote no file.
        if (!outcome.written && !outcome.nothingNew)
            status = kExitNoResult;
        try {
            // A log file that cannot be written is reported on err even when quiet, and it leaves
            // the status unchanged.
            WriteLogFile(FreeLogPath(options.directory), lines);
        } catch (const ERunFailure& e) {
            WriteBytes(LogLineBytes(LogLine(FailureLine(TFailureCost::File, e))), err);
        }
    }
    return status;
}

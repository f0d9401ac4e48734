#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What one run of the command line is asked to do.
struct TCliOptions {
    // The searches' list addresses, in the order they run: the arguments, then a --searches file's.
    QStringList addresses;
    // Where the result and log files go: an existing, writable folder, as an absolute path.
    QString directory;
    bool fresh = false;
    bool quiet = false;
    // Tell the desktop's notification service when the run ends or its file cannot be saved.
    bool notify = false;
    // Collect only the cards that no earlier run of the search delivered.
    bool onlyNew = false;
    // The team database's libpq connection string: --team-db, else the settings file's; empty: none.
    QString teamDatabase;
    // Whether the runs take their turns in the team's pace at the site: the settings file's shared_pace,
    // unless --own-pace.
    bool sharedPace = true;
    // --team-daily: the team's due searches, claimed one at a time, take the place of the addresses; a
    // search is due when the team's last complete run of it started more than `everyHours` ago.
    bool teamDaily = false;
    int everyHours = 20;
};

// The command line read: either a run to make, or an answer to print at once and the status to exit
// with (help, version, bad usage).
struct TCliCommand {
    std::optional<TCliOptions> run;
    // --history: the search whose delivered runs to print (empty: every search's).
    std::optional<QString> history;
    // --history --team: the team database's runs rather than this machine's.
    bool teamHistory = false;
    // --sync: push the deliveries the journal keeps for the team database.
    bool sync = false;
    // --sync --retry-set-aside: push the deliveries set aside after the server refused them, too.
    bool retrySetAside = false;
    // --team-export: the searches to write from the team database (addresses, directory, onlyNew, quiet,
    // teamDatabase).
    std::optional<TCliOptions> teamExport;
    // --team-search-add, --team-search-remove, --team-searches: what to do to the team's list of
    // searches, and the list addresses to add or remove, each checked already.
    enum class TTeamSearches { None, Add, Remove, List };
    TTeamSearches teamSearches = TTeamSearches::None;
    QStringList teamSearchAddresses;
    // For --history --team, --sync and the team's searches: the team database (never empty then), and
    // --quiet.
    QString teamDatabase;
    bool quiet = false;
    QString standardOutput;
    QString standardError;
    int exitStatus = 0;
};

// Reads the arguments (the program's name first). `defaultDirectory` is where the files go without
// --dir: the window's place for them, the program's own folder.
TCliCommand ParseCommandLine(const QStringList& arguments, const QString& defaultDirectory);

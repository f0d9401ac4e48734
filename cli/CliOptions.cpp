/*
 * Turns the program's arguments into one TCliCommand: either a ready answer (help, version, or an
 * error text with its exit status) or the single action to perform, such as team-search
 * administration, history, sync, team export, the team's daily run or ordinary runs.
 * ParseCommandLine builds the parser from TCliSyntax, refuses conflicting options, resolves the
 * team database, then hands over to one builder function in a fixed order of precedence. Each
 * builder checks everything it needs and returns a usage error on the first problem, so nothing is
 * fetched, changed or written on bad input. The only side effect is UsableDirectory making the
 * output folder, which comes after every address has passed.
 */
#include "cli/CliOptions.h"

#include "cli/ExitStatus.h"
#include "platform/FileLocations.h"
#include "site/ListAddress.h"
#include "team/ConnInfo.h"
#include "team/TeamSettings.h"
#include "team/TeamText.h"
#include "text/TextRules.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

// The name every message starts with and the help's usage lines show, whatever path the program
// was started by.
constexpr char kProgram[] = "velmora-cli";

// UTF-8 text with Cyrillic column and status names, which is why it is converted with fromUtf8
// before Qt gets it.
const char kDescription[] =
    "Collects the vacancies of Velmora searches, as the Парсер Velmora window does, with no window:\n"
    "for cron, a systemd timer or a server with no display.\n"
    "\n"
    "Set the search's filters on the site in a browser and give the address of its list page. Several\n"
    "searches run one after another, each a run of its own with its own files. Each run\n"
    "walks every list page of the search, fetches each vacancy card at least a second after the last\n"
    "one and writes results-YYYYMMDDhhmmss.csv (semicolon-separated, Windows-1251), the same rows as\n"
    "results-YYYYMMDDhhmmss.xlsx, and the run's log log-<number>.txt. A page that fails is tried again\n"
    "up to five times, after a 30-second pause.\n"
    "\n"
    "The log goes to standard error, line by line with its time stamps; the full path of each result\n"
    "file goes to standard output, one per line and nothing else. On a terminal a status line below the\n"
    "log shows the list page, the card of the page, the cards collected out of the vacancy count, the\n"
    "time so far and the time left. The client certificate 01cert.pem and its key 01key.pem are read\n"
    "from the working directory, else from the program's folder or the installed data folder; the\n"
    "first list page is saved in the working directory as response.html.\n"
    "\n"
    "Every search remembers what its earlier runs delivered: the workbook's column \"Статус\" marks each\n"
    "row \"новая\" or \"изменилась\", and --only-new fetches only the cards never delivered before.\n"
    "A vacancy delivered before that two complete runs of the search in a row no longer find is closed:\n"
    "the first workbook after that lists it once on a sheet \"Закрылись\".\n"
    "--history lists the delivered runs, newest first, tab-separated: start, end, rows, new, changed,\n"
    "the CSV's path, the address and the vacancies reported closed.\n"
    "\n"
    "A team can share one list in a PostgreSQL database: its libpq connection string goes in\n"
    "team_database, group [team], of ~/.config/Парсер Velmora/velmora.conf, or in --team-db for one run.\n"
    "Then \"новая\", \"изменилась\" and --only-new count what anyone in the team delivered, and each\n"
    "delivery goes to the team database too; one that cannot reach it is kept and pushed at the next\n"
    "run's start or by --sync. Closed vacancies are then judged by the team's complete runs, whoever ran\n"
    "them. --history --team lists the team's runs, with who delivered each in place of the CSV's path,\n"
    "and the vacancies each reported closed. Passwords go in ~/.pgpass, never on the command line.\n"
    "\n"
    "With a team database the team's programs also share one pace at the site, since an office reaches it\n"
    "from one address: every request waits for the team's next turn, at least a second after anyone's\n"
    "last, and a site's 429 or 503 to one of them holds them all for the pause it asked for. A team\n"
    "whose members work from different places sets shared_pace=false in [team]; --own-pace does the\n"
    "same for one run (from home, say). Without the database the run keeps its own pace.\n"
    "\n"
    "--team-export writes a search's files from the team's list without a request to the site: every\n"
    "vacancy the team holds that has not closed, as last delivered, newest first. \"Статус\" says what is\n"
    "new or changed since this computer's own last delivery, and the export counts as one (in --history,\n"
    "not in --history --team), so the next export or run shows only what changed since.";

// Appended after Qt's own help text, below the option list, by HelpAnswer.
const char kEpilogue[] = "\n"
                         "Keys and signals:\n"
                         "  Ctrl-C (SIGINT)   stop the run without a result file; a second Ctrl-C quits at once\n"
                         "  Ctrl-Z, then fg   pause the run, and go on with it\n"
                         "  SIGTERM           end the run at once without a result file (systemd stop, logout)\n"
                         "  SIGHUP            the same, when the terminal closes; under nohup the run goes on\n"
                         "\n"
                         "Exit status:\n"
                         "  0    every search wrote its result, or had nothing new with --only-new; the path of\n"
                         "       each file is on standard output\n"
                         "  1    a search ended without a result file: nothing was collected, or the file\n"
                         "       could not be written; with --history, the journal cannot be opened; with\n"
                         "       --history --team, the team database cannot be read; with --sync, deliveries\n"
                         "       are still kept for the team database (the reason is on standard error),\n"
                         "       other than those set aside, which standard error lists; with\n"
                         "       --team-daily, a search it ran ended without a result file, or the team database\n"
                         "       refused it (a password, a newer version's tables); a search another computer\n"
                         "       took over is no failure; with\n"
                         "       --team-export, the team database cannot be read, or holds nothing open of a\n"
                         "       search, or a file could not be written\n"
                         "  2    bad usage: no address, an unknown option, an address without \"://\", a\n"
                         "       --searches file that cannot be read, or a folder that cannot take the files;\n"
                         "       a --team-db that holds a password or cannot be read; --sync, --team,\n"
                         "       --team-export or --team-daily with no team database set; an --every that is\n"
                         "       not a whole number of hours; nothing is fetched\n"
                         "  75   with --team-daily: the team database cannot be reached, or the connection to\n"
                         "       it was lost; its timer tries again a little later\n"
                         "  129  ended by SIGHUP (the terminal closed)\n"
                         "  130  stopped by Ctrl-C (SIGINT)\n"
                         "  143  ended by SIGTERM\n"
                         "\n"
                         "Exit status of --team-search-add, --team-search-remove and --team-searches:\n"
                         "  0    done; adding a search already there or removing one not there is no\n"
                         "       error (standard error says so)\n"
                         "  1    the team database cannot be reached, read or changed (the reason is on\n"
                         "       standard error)\n"
                         "  2    no team database set; no address, or one that is not a list address, to\n"
                         "       add or remove, or one to add that is not https on www.velmora.ru or a host\n"
                         "       in hosts= of [team] (nothing is changed)\n"
                         "\n"
                         "Example:\n"
                         "  velmora-cli -d ~/vacancies 'https://www.velmora.ru/vacancy/?query=...'\n"
                         "  velmora-cli --only-new --searches ~/searches.txt -d ~/vacancies\n"
                         "  velmora-cli --history\n"
                         "  velmora-cli --sync\n"
                         "  velmora-cli --team-export --only-new 'https://www.velmora.ru/vacancy/?query=...'\n"
                         "  velmora-cli --team-daily -d ~/vacancies\n"
                         "  velmora-cli --team-search-add 'https://www.velmora.ru/vacancy/?query=...'\n"
                         "  velmora-cli --team-searches\n";

// The last line of every usage error, so each refusal points at --help.
QString TryHelp() {
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(QLatin1String(kProgram));
}

// A command with no action set, only text for standard error and the usage exit status; CliMain
// writes the text and returns the status.
TCliCommand UsageError(const QString& message) {
    TCliCommand command;
    command.standardError = message + u'\n' + TryHelp();
    command.exitStatus = kExitUsage;
    return command;
}

// The folder for the files, made if it is missing, so that a run never collects for an hour only to
// find at the end that it cannot write what it collected. Empty `error` when it is usable.
QString UsableDirectory(const QString& given, QString& error) {
    // An empty --dir value gives an error and an empty path; nothing is created.
    if (given.isEmpty()) {
        error = QStringLiteral("--dir needs a folder name");
        return {};
    }
    // A relative name is taken from the working directory and cleaned: "out/../vac" run in /home/u
    // becomes /home/u/vac.
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QFileInfo info(path);
    // An existing file of that name is refused instead of written into.
    if (info.exists() && !info.isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(path);
    } else if (!info.exists() && !QDir().mkpath(path)) {
        error = QStringLiteral("cannot make the folder %1").arg(path);
    } else if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
        error = QStringLiteral("cannot write to the folder %1; choose another with --dir").arg(path);
    }
    // Returned even when `error` is set; every caller goes by `error`, not by the path.
    return path;
}

// The options and the argument the program takes, and the parser that knows them.
struct TCliSyntax {
    // Registers every option and the positional argument with the parser, in the order the help
    // lists them.
    TCliSyntax();

    // Holds its own copies of the options once they are added; isSet and value below look options
    // up by their names.
    QCommandLineParser parser;
    // Either -d or --dir; its value is checked and created by UsableDirectory only for commands
    // that write files.
    const QCommandLineOption dir{
        {QStringLiteral("d"), QStringLiteral("dir")},
        QStringLiteral("Where the result and log files go; made if missing. Default: where the window puts them, "
                       "the program's own folder, or \"Парсер Velmora\" in your documents folder when the "
                       "program's folder cannot be written."),
        QStringLiteral("directory")};
    // Only a run's flag; it is read by RunCommand, and --team-daily sets it on regardless.
    const QCommandLineOption fresh{QStringLiteral("fresh"),
                                   QStringLiteral("Do not resume an interrupted run of this address; start over.")};
    const QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No log lines on standard error and no status line, only "
                                                  "failures.")};
    const QCommandLineOption notify{
        QStringLiteral("notify"),
        QStringLiteral("Show a desktop notification when the run ends and when its result file cannot be saved "
                       "(for a systemd user timer in a desktop session). Needs the session's bus: under cron, "
                       "which has no session bus, nothing is shown.")};
    // Its file's addresses are appended after the positional ones by ReadSearches; --team-daily
    // refuses it.
    const QCommandLineOption searches{
        QStringLiteral("searches"),
        QStringLiteral("Also run the searches listed in this file, after those given as arguments: one list "
                       "address a line; blank lines and lines starting with # are skipped."),
        QStringLiteral("file")};
    const QCommandLineOption onlyNew{
        QStringLiteral("only-new"),
        QStringLiteral("Fetch only the cards that no earlier run of the search delivered; the result holds only "
                       "the new rows. Nothing new: no result file, exit status 0.")};
    // Takes at most one positional address, the search to limit the listing to.
    const QCommandLineOption history{
        QStringLiteral("history"),
        QStringLiteral("Print the runs that delivered a result, newest first, and exit; with a list address, "
                       "only that search's runs.")};
    // Accepted only together with --history; alone it is refused in ParseCommandLine.
    const QCommandLineOption team{
        QStringLiteral("team"),
        QStringLiteral("With --history: the team database's delivered runs instead of this computer's, with who "
                       "delivered each in place of the CSV's path.")};
    // Its value is checked by TeamDatabase before any command is built.
    const QCommandLineOption teamDb{
        QStringLiteral("team-db"),
        QStringLiteral("The team database for this run, a libpq connection string (host=... dbname=... user=...), "
                       "in place of team_database in the settings file; an empty one: none. No password: a command "
                       "line shows in ps and the shell's history; libpq takes it from ~/.pgpass."),
        QStringLiteral("conninfo")};
    // Overrides the shared_pace setting for a run or a daily run; the setting is then not
    // consulted.
    const QCommandLineOption ownPace{
        QStringLiteral("own-pace"),
        QStringLiteral("Keep only this program's own pace at the site for this run, not the team's shared one: for "
                       "a run from another place than the office (shared_pace=false in [team] of the settings file "
                       "does it for good).")};
    const QCommandLineOption sync{
        QStringLiteral("sync"),
        QStringLiteral("Push the deliveries kept while the team database could not be reached, oldest first, "
                       "and exit. Takes no address.")};
    // Refused unless --sync is also given.
    const QCommandLineOption retrySetAside{
        QStringLiteral("retry-set-aside"),
        QStringLiteral("With --sync: push the deliveries set aside after the team database refused them five "
                       "times, too.")};
    const QCommandLineOption teamExport{
        QStringLiteral("team-export"),
        QStringLiteral("Write each search's result files from the team database's record instead of the site, which "
                       "is not asked: every vacancy the team holds that has not closed, with the values last "
                       "delivered, newest first, and \"Статус\" by this computer's own deliveries, which the export "
                       "then counts among them. With --only-new, only the new and changed rows.")};
    // Conflicts with every other action option, which ParseCommandLine checks before anything
    // else.
    const QCommandLineOption teamDaily{
        QStringLiteral("team-daily"),
        QStringLiteral("Run the team's searches that are due, longest-waiting first, each once: a search is due "
                       "when the team received its last complete run of it more than --every hours ago, by the "
                       "database's clock. Each is claimed for this computer alone, started afresh with the team's "
                       "pace, in full (every card asked again, so changes are seen) when the team's last full run "
                       "of it is older than [team] full_every_days of the settings file (7 by default; 0: never), "
                       "else as an only-new run, and delivered to the team; one that another computer takes over "
                       "stops without a delivery. While another computer holds a due search, it waits, and takes the "
                       "search up if that computer's lease lapses. Only https addresses on www.velmora.ru (or a host "
                       "in hosts= of [team]) are run. Takes no address; for a daily timer.")};
    // Read and validated only in TeamDailyCommand; without --team-daily it is refused.
    const QCommandLineOption every{
        QStringLiteral("every"),
        QStringLiteral("With --team-daily: how many hours after the team's last complete run a search is due "
                       "again, a whole number, 0 or more. Default: 20, so that a daily timer running a little "
                       "early still finds yesterday's searches due."),
        QStringLiteral("hours")};
    // Addresses given with it must pass both the list-address check and the team-host check before
    // the database is touched.
    const QCommandLineOption teamSearchAdd{
        QStringLiteral("team-search-add"),
        QStringLiteral("Add the searches given as list addresses to the team's searches in the team database, as "
                       "added by you, and exit; one already there stays as it is. Each must be an https address on "
                       "www.velmora.ru, or on a host listed in hosts= of [team] in the settings file.")};
    const QCommandLineOption teamSearchRemove{
        QStringLiteral("team-search-remove"),
        QStringLiteral("Take the searches given as list addresses off the team's searches, and exit; one not there "
                       "is no error.")};
    const QCommandLineOption teamSearches{
        QStringLiteral("team-searches"),
        QStringLiteral(
            "Print the team's searches, in the order they were added, and exit: one a line, "
            "tab-separated: the address, who added it, the start and end of the team's last complete run "
            "of it (empty when none; the end empty when that run delivered nothing), who ran it, and its "
            "state: \"ждёт\" (not collected in the last 20 hours), \"идёт: user@host\" (a program there "
            "holds it now) or \"собран\" (collected in the last 20 hours), and when the team received its last full "
            "run (empty when none).")};
    // Checked right after parsing, so it wins over every later check, though not over a parse
    // error.
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit.")};
};

// Three of the four addOptions calls only group the options; their order is the help's order of
// listing.
TCliSyntax::TCliSyntax() {
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addOptions({dir, fresh, quiet, notify, onlyNew, searches, history, team, teamDb, ownPace, sync});
    parser.addOptions({teamExport, teamSearchAdd, teamSearchRemove, teamSearches});
    parser.addOptions({teamDaily, every, retrySetAside});
    // Last in the help, whatever comes before them.
    parser.addOptions({help, version});
    // The parser does not enforce how many are given; each command builder checks the count it
    // needs.
    parser.addPositionalArgument(QStringLiteral("list-address"),
                                 QStringLiteral("The address of a search's list page, as the browser shows it "
                                                "(quote it: it holds & and ?). One or more."),
                                 QStringLiteral("<list-address>..."));
}

// The help goes to standard output only; the exit status stays at TCliCommand's default.
TCliCommand HelpAnswer(const QCommandLineParser& parser) {
    TCliCommand command;
    QString text = parser.helpText();
    // Qt names the program by the path it was started with; the help names the command.
    const qsizetype usageEnd = text.indexOf(u'\n');
    // Replaces only up to that newline, which is kept, so the last usage line here needs none of
    // its own.
    text.replace(0, usageEnd,
                 QStringLiteral("Usage: %1 [options] <list-address>...\n       %1 --history [<list-address>]\n"
                                "       %1 --history --team [<list-address>]\n       %1 --sync\n"
                                "       %1 --team-export [options] <list-address>...\n"
                                "       %1 --team-search-add <list-address>...\n"
                                "       %1 --team-search-remove <list-address>...\n       %1 --team-searches\n"
                                "       %1 --team-daily [--every <hours>]")
                     .arg(QLatin1String(kProgram)));
    // Qt's description and option list first, then the keys, signals, exit statuses and examples.
    command.standardOutput = text + QString::fromUtf8(kEpilogue);
    return command;
}

// The version text comes from the build's VELMORA_VERSION, the same string CliMain gives the
// application.
TCliCommand VersionAnswer() {
    TCliCommand command;
    command.standardOutput =
        QStringLiteral("%1 (Парсер Velmora) %2\n").arg(QLatin1String(kProgram), QStringLiteral(VELMORA_VERSION));
    return command;
}

// A --searches file's addresses: each line trimmed like the window's address; blank lines and
// comments skipped. Empty `error` when the file could be read.
QStringList SearchesInFile(const QString& path, QString& error) {
    QFile file(path);
    // A missing or unreadable file gives the path and Qt's reason; no address is returned.
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    const QByteArray bytes = file.readAll();
    // A failure while reading, not only at opening, is also refused, so a partly read file never
    // passes as a shorter list.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    QStringList addresses;
    // Decoded as UTF-8 and split on line feeds; each line is trimmed before the checks below.
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n')) {
        const QString address = text::Trim(line);
        if (!address.isEmpty() && !address.startsWith(u'#'))
            addresses.append(address);
    }
    return addresses;
}

// The team database this command names: --team-db's, checked here, else the settings file's. Empty
// `error` when it is usable (an empty result then means none is set).
QString TeamDatabase(const TCliSyntax& syntax, QString& error) {
    // Without --team-db the settings file's value is taken as it stands, unchecked here.
    if (!syntax.parser.isSet(syntax.teamDb))
        return TeamDatabaseSetting();
    // Only the given value is checked below; an empty or whitespace-only value turns the database
    // off for this command.
    const QString conninfo = syntax.parser.value(syntax.teamDb);
    // An empty one turns the settings file's off for this run.
    if (text::Trim(conninfo).isEmpty())
        return {};
    // Neither message repeats the string: whatever it holds stays out of logs and mail from cron.
    if (ConnInfoHoldsPassword(conninfo)) {
        error = QStringLiteral("--team-db holds a password, and a command line shows in ps and in the shell's "
                               "history; leave it out and put it in ~/.pgpass (host:port:database:user:password, "
                               "chmod 600)");
        // Returns empty with `error` set; ParseCommandLine checks `error` first, so the empty
        // value is never read as "none set".
        return {};
    }
    // ConnInfoFailure answers with an error only when the string cannot be parsed as a connection
    // string.
    if (const std::optional<ETeamError> unreadable = ConnInfoFailure(conninfo)) {
        error = QStringLiteral("--team-db is not a connection string: %1").arg(unreadable->Message());
        return {};
    }
    return conninfo;
}

// Names the option that needs a database and the settings file's path, so the reader knows both
// ways to give one.
QString NoTeamDatabase(const QString& option) {
    return QStringLiteral("%1: %2 needs a team database: give --team-db, or set team_database in the [team] "
                          "group of %3")
        .arg(QLatin1String(kProgram), option, SettingsFilePath());
}

// --history, of this computer's runs or the team's: the search it is limited to, if any.
TCliCommand HistoryCommand(const TCliSyntax& syntax, const QString& teamDatabase) {
    const QCommandLineParser& parser = syntax.parser;
    const QStringList positional = parser.positionalArguments();
    // More than one address is refused with the count: two addresses give "not 2".
    if (positional.size() > 1)
        return UsageError(QStringLiteral("%1: --history takes one list address at most, not %2")
                              .arg(QLatin1String(kProgram))
                              .arg(positional.size()));
    TCliCommand command;
    // --team switches to the team's history and needs a database; without --team the database is
    // ignored.
    if (parser.isSet(syntax.team)) {
        command.teamDatabase = teamDatabase;
        if (command.teamDatabase.isEmpty())
            return UsageError(NoTeamDatabase(QStringLiteral("--history --team")));
        command.teamHistory = true;
    }
    // An engaged but empty value means every search's runs; CliMain checks only whether history is
    // set.
    command.history = positional.isEmpty() ? QString() : text::Trim(positional.first());
    return command;
}

// --sync: the team database to push to.
TCliCommand SyncCommand(const TCliSyntax& syntax, const QString& teamDatabase) {
    const QCommandLineParser& parser = syntax.parser;
    // Any positional address is refused, since sync pushes only what was kept.
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("%1: --sync takes no list address").arg(QLatin1String(kProgram)));
    TCliCommand command;
    command.teamDatabase = teamDatabase;
    if (command.teamDatabase.isEmpty())
        return UsageError(NoTeamDatabase(QStringLiteral("--sync")));
    command.sync = true;
    command.retrySetAside = parser.isSet(syntax.retrySetAside);
    // Quiet is the only other option sync reads; the rest are ignored.
    command.quiet = parser.isSet(syntax.quiet);
    return command;
}

// --team-daily: the team's due searches, run into the folder a run uses.
TCliCommand TeamDailyCommand(const TCliSyntax& syntax, const QString& defaultDirectory, const QString& teamDatabase) {
    const QCommandLineParser& parser = syntax.parser;
    // Both kinds of address are refused: the searches come from the team database, not the command
    // line.
    if (!parser.positionalArguments().isEmpty() || parser.isSet(syntax.searches))
        return UsageError(QStringLiteral("%1: --team-daily takes no list address: it runs the team's searches")
                              .arg(QLatin1String(kProgram)));
    TCliOptions options;
    if (parser.isSet(syntax.every)) {
        const QString hours = parser.value(syntax.every);
        // Only ASCII digits pass, so "-1", "+3", " 5" and "2.5" are refused before conversion.
        bool whole = !hours.isEmpty() &&
                     std::all_of(hours.cbegin(), hours.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // toInt clears `whole` on a number too big for int: "99999999999" is refused with the same
        // message.
        options.everyHours = whole ? hours.toInt(&whole) : 0;
        if (!whole)
            return UsageError(QStringLiteral("%1: --every needs a whole number of hours, 0 or more, not '%2'")
                                  .arg(QLatin1String(kProgram), hours));
    }
    // Checked after --every but before the folder, so no folder is made when the database is
    // missing.
    if (teamDatabase.isEmpty())
        return UsageError(NoTeamDatabase(QStringLiteral("--team-daily")));
    QString error;
    options.directory = UsableDirectory(parser.isSet(syntax.dir) ? parser.value(syntax.dir) : defaultDirectory, error);
    if (!error.isEmpty())
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + error);
    options.teamDaily = true;
    // Fresh and only-new are set on here whatever the command line says; addresses stay empty.
    options.fresh = true;
    options.onlyNew = true;
    options.quiet = parser.isSet(syntax.quiet);
    options.notify = parser.isSet(syntax.notify);
    options.teamDatabase = teamDatabase;
    // && short-circuits: with --own-pace the setting is not read at all.
    options.sharedPace = !parser.isSet(syntax.ownPace) && TeamSharedPaceSetting();
    TCliCommand command;
    command.run = options;
    return command;
}

// Why some of `addresses` cannot be list addresses, as a run tells it; empty when all can.
QString NotListAddresses(const QStringList& addresses) {
    // Collects every bad address with the warning after each, so one refusal shows all the typos
    // at once.
    QString bad;
    for (const QString& address : addresses) {
        if (!LooksLikeListAddress(address))
            bad += QStringLiteral("%1: not a list address: %2\n").arg(QLatin1String(kProgram), address) +
                   ListAddressWarning() + u'\n';
    }
    return bad;
}

// Why some of `addresses` cannot be the team's searches, which every member's desktop runs unattended;
// empty when all can.
QString NotTeamSearches(const QStringList& addresses) {
    // Read once, for the check and for the message, which lists the allowed hosts joined by
    // commas.
    const QStringList hosts = TeamSiteHosts();
    QString bad;
    for (const QString& address : addresses) {
        // The address is shown through TeamTextShown, as the team's texts are shown elsewhere.
        if (!IsTeamSearchAddress(address, hosts))
            bad += QStringLiteral("%1: not an https address on %2: %3\n")
                       .arg(QLatin1String(kProgram), hosts.join(QStringLiteral(", ")), TeamTextShown(address));
    }
    return bad;
}

// --team-search-add, --team-search-remove, --team-searches: none when none of them is given. Every
// address is checked before the team's list is touched.
std::optional<TCliCommand> TeamSearchesCommand(const TCliSyntax& syntax, const QString& teamDatabase) {
    using TAction = TCliCommand::TTeamSearches;
    const QCommandLineParser& parser = syntax.parser;
    // The three actions in a fixed order; if several are set, `action` ends as the last one, but
    // `given` records them all.
    const std::pair<const QCommandLineOption*, TAction> actions[] = {{&syntax.teamSearchAdd, TAction::Add},
                                                                     {&syntax.teamSearchRemove, TAction::Remove},
                                                                     {&syntax.teamSearches, TAction::List}};
    QStringList given;
    TAction action = TAction::None;
    for (const auto& [option, what] : actions) {
        if (parser.isSet(*option)) {
            // These options have one name each, so names().constFirst() is the long name, such as
            // "team-search-add".
            given.append(QStringLiteral("--") + option->names().constFirst());
            action = what;
        }
    }
    if (action == TAction::None)
        return std::nullopt;
    // These also conflict with the team-search actions; --team-daily was already refused against
    // them in ParseCommandLine.
    for (const QCommandLineOption* other : {&syntax.history, &syntax.team, &syntax.sync, &syntax.teamExport})
        if (parser.isSet(*other))
            given.append(QStringLiteral("--") + other->names().constFirst());
    // Only the first two conflicting names are reported: add and remove together give
    // "--team-search-add and --team-search-remove do not go together".
    if (given.size() > 1)
        return UsageError(
            QStringLiteral("%1: %2 and %3 do not go together").arg(QLatin1String(kProgram), given[0], given[1]));
    // The message names the first action found, which with a single action is the one given.
    if (teamDatabase.isEmpty())
        return UsageError(NoTeamDatabase(given.constFirst()));

    QStringList addresses;
    for (const QString& address : parser.positionalArguments())
        addresses.append(text::Trim(address));
    // Listing takes no address; adding or removing needs at least one.
    if (action == TAction::List && !addresses.isEmpty())
        return UsageError(QStringLiteral("%1: --team-searches takes no list address").arg(QLatin1String(kProgram)));
    if (action != TAction::List && addresses.isEmpty())
        return UsageError(
            QStringLiteral("%1: %2 needs one list address or more").arg(QLatin1String(kProgram), given.constFirst()));
    // Every action checks that each is a list address; --team-searches has none, so nothing is
    // refused.
    QString bad = NotListAddresses(addresses);
    // The host check runs only for adding and only once all are list addresses; removing never
    // checks hosts.
    if (action == TAction::Add && bad.isEmpty())
        bad = NotTeamSearches(addresses);
    // Built by hand rather than with UsageError, since each line of `bad` already carries the
    // program's prefix.
    if (!bad.isEmpty()) {
        TCliCommand command;
        command.standardError = bad + TryHelp();
        command.exitStatus = kExitUsage;
        return command;
    }
    TCliCommand command;
    command.teamSearches = action;
    command.teamSearchAddresses = addresses;
    command.teamDatabase = teamDatabase;
    return command;
}

// The searches (the arguments, then a --searches file's) and the folder a command is given, into
// `options`, or why they cannot be used. Every address is checked before anything is fetched: a typo
// in the tenth search must not surface after nine searches' hours.
std::optional<TCliCommand> ReadSearches(const TCliSyntax& syntax, const QString& defaultDirectory,
                                        TCliOptions& options) {
    const QCommandLineParser& parser = syntax.parser;
    // The positional addresses first, then the file's, in the order the runs take them.
    QStringList addresses = parser.positionalArguments();
    QString error;
    if (parser.isSet(syntax.searches)) {
        addresses += SearchesInFile(parser.value(syntax.searches), error);
        if (!error.isEmpty())
            return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + error);
    }
    // No address from either source gives the list-address warning instead of the parser's usage
    // text.
    if (addresses.isEmpty()) {
        TCliCommand command;
        command.standardError = ListAddressWarning() + u'\n' + TryHelp();
        command.exitStatus = kExitUsage;
        return command;
    }
    // All addresses are checked before the folder is made, so a refused command leaves no new
    // folder.
    if (const QString badAddresses = NotListAddresses(addresses); !badAddresses.isEmpty()) {
        TCliCommand command;
        command.standardError = badAddresses + TryHelp();
        command.exitStatus = kExitUsage;
        return command;
    }

    // The same default folder a daily run uses, unless --dir gives another.
    const QString directory =
        UsableDirectory(parser.isSet(syntax.dir) ? parser.value(syntax.dir) : defaultDirectory, error);
    if (!error.isEmpty())
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + error);
    options.addresses = addresses;
    options.directory = directory;
    options.quiet = parser.isSet(syntax.quiet);
    options.onlyNew = parser.isSet(syntax.onlyNew);
    // No command back means `options` now holds the addresses, folder, quiet and only-new.
    return std::nullopt;
}

// The runs that parsed arguments ask for, or why they cannot be made.
TCliCommand RunCommand(const TCliSyntax& syntax, const QString& defaultDirectory, const QString& teamDatabase) {
    const QCommandLineParser& parser = syntax.parser;
    TCliOptions options;
    // A refusal is returned as is; otherwise the run's remaining flags are filled in.
    if (std::optional<TCliCommand> refused = ReadSearches(syntax, defaultDirectory, options))
        return *refused;
    options.fresh = parser.isSet(syntax.fresh);
    options.notify = parser.isSet(syntax.notify);
    options.teamDatabase = teamDatabase;
    // The same rule as the daily run: --own-pace wins, else the setting decides.
    options.sharedPace = !parser.isSet(syntax.ownPace) && TeamSharedPaceSetting();
    TCliCommand command;
    command.run = options;
    return command;
}

// --team-export: the searches to take from the team database, checked as a run's; no folder is made
// without a team database.
TCliCommand TeamExportCommand(const TCliSyntax& syntax, const QString& defaultDirectory, const QString& teamDatabase) {
    // Checked before ReadSearches, so a missing database never causes a folder to be made.
    if (teamDatabase.isEmpty())
        return UsageError(NoTeamDatabase(QStringLiteral("--team-export")));
    TCliOptions options;
    // The export takes its addresses, folder, quiet and only-new as a run would; fresh, notify and
    // pace are not read.
    if (std::optional<TCliCommand> refused = ReadSearches(syntax, defaultDirectory, options))
        return *refused;
    options.teamDatabase = teamDatabase;
    TCliCommand command;
    command.teamExport = options;
    return command;
}

} // namespace

// The order below sets precedence: parse errors, help, version, option conflicts, the team
// database, then one command builder.
TCliCommand ParseCommandLine(const QStringList& arguments, const QString& defaultDirectory) {
    TCliSyntax syntax;
    // An unknown option or an option missing its value fails here with Qt's error text.
    if (!syntax.parser.parse(arguments))
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + syntax.parser.errorText());
    if (syntax.parser.isSet(syntax.help))
        return HelpAnswer(syntax.parser);
    if (syntax.parser.isSet(syntax.version))
        return VersionAnswer();
    // Checked before the team database, so the conflict is reported even when no database is set.
    if (syntax.parser.isSet(syntax.history) && syntax.parser.isSet(syntax.sync))
        return UsageError(QStringLiteral("%1: --history and --sync do not go together").arg(QLatin1String(kProgram)));
    // --team-daily conflicts with each action option; the first one found is named.
    if (syntax.parser.isSet(syntax.teamDaily)) {
        for (const QCommandLineOption* other : {&syntax.history, &syntax.sync, &syntax.teamExport,
                                                &syntax.teamSearchAdd, &syntax.teamSearchRemove, &syntax.teamSearches})
            if (syntax.parser.isSet(*other))
                return UsageError(QStringLiteral("%1: --team-daily and --%2 do not go together")
                                      .arg(QLatin1String(kProgram), other->names().constFirst()));
    }
    // --team-export conflicts with --history and --sync in one message; its conflicts with the
    // team-search actions are reported there.
    if (syntax.parser.isSet(syntax.teamExport) &&
        (syntax.parser.isSet(syntax.history) || syntax.parser.isSet(syntax.sync)))
        return UsageError(
            QStringLiteral("%1: --team-export goes with neither --history nor --sync").arg(QLatin1String(kProgram)));
    // Whatever the command, a --team-db that names a password is refused before anything else.
    QString error;
    // Every command after this point gets the same resolved database, or an empty one when none is
    // set.
    const QString teamDatabase = TeamDatabase(syntax, error);
    if (!error.isEmpty())
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + error);
    // The team-search actions come before history, sync and the rest, which they also refuse
    // alongside them.
    if (std::optional<TCliCommand> searches = TeamSearchesCommand(syntax, teamDatabase))
        return *std::move(searches);
    if (syntax.parser.isSet(syntax.history))
        return HistoryCommand(syntax, teamDatabase);
    // Reached only without --history, so --team alone is refused here.
    if (syntax.parser.isSet(syntax.team))
        return UsageError(QStringLiteral("%1: --team goes with --history only").arg(QLatin1String(kProgram)));
    if (syntax.parser.isSet(syntax.sync))
        return SyncCommand(syntax, teamDatabase);
    // Reached only without --sync, so --retry-set-aside with anything else is refused.
    if (syntax.parser.isSet(syntax.retrySetAside))
        return UsageError(QStringLiteral("%1: --retry-set-aside goes with --sync only").arg(QLatin1String(kProgram)));
    if (syntax.parser.isSet(syntax.teamExport))
        return TeamExportCommand(syntax, defaultDirectory, teamDatabase);
    if (syntax.parser.isSet(syntax.teamDaily))
        return TeamDailyCommand(syntax, defaultDirectory, teamDatabase);
    // Reached only without --team-daily, so --every elsewhere is refused.
    if (syntax.parser.isSet(syntax.every))
        return UsageError(QStringLiteral("%1: --every goes with --team-daily only").arg(QLatin1String(kProgram)));
    // With no action option, the arguments are ordinary searches to run.
    return RunCommand(syntax, defaultDirectory, teamDatabase);
}

#include "cli/CliOptions.h"

#include "cli/ExitStatus.h"
#include "site/ListAddress.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr char kProgram[] = "velmora-cli";

const char kDescription[] =
    "Collects the vacancies of one Velmora search, as the Парсер Velmora window does, with no window:\n"
    "for cron, a systemd timer or a server with no display.\n"
    "\n"
    "Set the search's filters on the site in a browser and give the address of its list page. The run\n"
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
    "first list page is saved in the working directory as response.html.";

const char kEpilogue[] = "\n"
                         "Keys and signals:\n"
                         "  Ctrl-C (SIGINT)   stop the run without a result file; a second Ctrl-C quits at once\n"
                         "  Ctrl-Z, then fg   pause the run, and go on with it\n"
                         "  SIGTERM           end the run at once without a result file (systemd stop, logout)\n"
                         "  SIGHUP            the same, when the terminal closes; under nohup the run goes on\n"
                         "\n"
                         "Exit status:\n"
                         "  0    the result was written; the path of each file is on standard output\n"
                         "  1    the run ended without a result file: nothing was collected, or the file\n"
                         "       could not be written\n"
                         "  2    bad usage: a missing or extra argument, an unknown option, an address\n"
                         "       without \"://\", or a folder that cannot take the files\n"
                         "  129  ended by SIGHUP (the terminal closed)\n"
                         "  130  stopped by Ctrl-C (SIGINT)\n"
                         "  143  ended by SIGTERM\n"
                         "\n"
                         "Example:\n"
                         "  velmora-cli -d ~/vacancies 'https://www.velmora.ru/vacancy/?query=...'\n";

QString TryHelp() {
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(QLatin1String(kProgram));
}

TCliCommand UsageError(const QString& message) {
    TCliCommand command;
    command.standardError = message + u'\n' + TryHelp();
    command.exitStatus = kExitUsage;
    return command;
}

// The folder for the files, made if it is missing, so that a run never collects for an hour only to
// find at the end that it cannot write what it collected. Empty `error` when it is usable.
QString UsableDirectory(const QString& given, QString& error) {
    if (given.isEmpty()) {
        error = QStringLiteral("--dir needs a folder name");
        return {};
    }
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(path);
    } else if (!info.exists() && !QDir().mkpath(path)) {
        error = QStringLiteral("cannot make the folder %1").arg(path);
    } else if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
        error = QStringLiteral("cannot write to the folder %1; choose another with --dir").arg(path);
    }
    return path;
}

// The options and the argument the program takes, and the parser that knows them.
struct TCliSyntax {
    TCliSyntax();

    QCommandLineParser parser;
    const QCommandLineOption dir{
        {QStringLiteral("d"), QStringLiteral("dir")},
        QStringLiteral("Where the result and log files go; made if missing. Default: where the window puts them, "
                       "the program's own folder, or \"Парсер Velmora\" in your documents folder when the "
                       "program's folder cannot be written."),
        QStringLiteral("directory")};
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
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit.")};
};

TCliSyntax::TCliSyntax() {
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addOptions({dir, fresh, quiet, notify, help, version});
    parser.addPositionalArgument(QStringLiteral("list-address"),
                                 QStringLiteral("The address of the search's list page, as the browser shows it "
                                                "(quote it: it holds & and ?)."),
                                 QStringLiteral("<list-address>"));
}

TCliCommand HelpAnswer(const QCommandLineParser& parser) {
    TCliCommand command;
    QString text = parser.helpText();
    // Qt names the program by the path it was started with; the help names the command.
    const qsizetype usageEnd = text.indexOf(u'\n');
    text.replace(0, usageEnd, QStringLiteral("Usage: %1 [options] <list-address>").arg(QLatin1String(kProgram)));
    command.standardOutput = text + QString::fromUtf8(kEpilogue);
    return command;
}

TCliCommand VersionAnswer() {
    TCliCommand command;
    command.standardOutput =
        QStringLiteral("%1 (Парсер Velmora) %2\n").arg(QLatin1String(kProgram), QStringLiteral(VELMORA_VERSION));
    return command;
}

// The run that parsed arguments ask for, or why it cannot be made.
TCliCommand RunCommand(const TCliSyntax& syntax, const QString& defaultDirectory) {
    const QCommandLineParser& parser = syntax.parser;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return UsageError(
            QStringLiteral("%1: one list address only, not %2").arg(QLatin1String(kProgram)).arg(positional.size()));
    if (positional.isEmpty() || !LooksLikeListAddress(positional.first())) {
        TCliCommand command;
        command.standardError = ListAddressWarning() + u'\n' + TryHelp();
        command.exitStatus = kExitUsage;
        return command;
    }

    QString error;
    const QString directory =
        UsableDirectory(parser.isSet(syntax.dir) ? parser.value(syntax.dir) : defaultDirectory, error);
    if (!error.isEmpty())
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + error);

    TCliOptions options;
    options.address = positional.first();
    options.directory = directory;
    options.fresh = parser.isSet(syntax.fresh);
    options.quiet = parser.isSet(syntax.quiet);
    options.notify = parser.isSet(syntax.notify);
    TCliCommand command;
    command.run = options;
    return command;
}

} // namespace

TCliCommand ParseCommandLine(const QStringList& arguments, const QString& defaultDirectory) {
    TCliSyntax syntax;
    if (!syntax.parser.parse(arguments))
        return UsageError(QLatin1String(kProgram) + QStringLiteral(": ") + syntax.parser.errorText());
    if (syntax.parser.isSet(syntax.help))
        return HelpAnswer(syntax.parser);
    if (syntax.parser.isSet(syntax.version))
        return VersionAnswer();
    return RunCommand(syntax, defaultDirectory);
}

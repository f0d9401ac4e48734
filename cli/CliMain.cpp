#include "cli/CliMain.h"

#include "cli/CliHistory.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliRun.h"
#include "cli/CliSync.h"
#include "cli/CliTeamDaily.h"
#include "cli/CliTeamExport.h"
#include "cli/CliTeamSearches.h"
#include "cli/ExitStatus.h"
#include "platform/FileLocations.h"
#include "scraper/RunFrontEnd.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

int CliMain(int& argc, char* argv[], const TRunTimings& timings) {
    QCoreApplication app(argc, argv);
    // The same name as the window's, so that both keep their data in the same place.
    QCoreApplication::setApplicationName(QStringLiteral("Парсер Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // A reader that goes away (a pipe into head) must not kill a run before its files are written.
    std::signal(SIGPIPE, SIG_IGN);

    // Installed in /usr/bin, the program's own folder takes no files: the default is then the documents
    // folder, as for the window.
    const TOutputDirectory output = ProgramOutputDirectory();
    const TCliCommand command = ParseCommandLine(QCoreApplication::arguments(), output.path);
    switch (command.teamSearches) {
    case TCliCommand::TTeamSearches::Add:
        return AddTeamSearches(command.teamSearchAddresses, command.teamDatabase, stderr);
    case TCliCommand::TTeamSearches::Remove:
        return RemoveTeamSearches(command.teamSearchAddresses, command.teamDatabase, stderr);
    case TCliCommand::TTeamSearches::List:
        return PrintTeamSearches(command.teamDatabase, stdout, stderr);
    case TCliCommand::TTeamSearches::None:
        break;
    }
    if (command.sync)
        return SyncTeamDeliveries(command.teamDatabase, command.quiet, stderr, command.retrySetAside);
    if (command.teamExport)
        return ExportTeamSearches(*command.teamExport, output, stderr, stdout);
    if (command.history && command.teamHistory)
        return PrintTeamHistory(*command.history, command.teamDatabase, stdout, stderr);
    if (command.history)
        return PrintHistory(*command.history, stdout, stderr);
    if (!command.run) {
        WriteText(command.standardOutput, stdout);
        WriteText(command.standardError, stderr);
        return command.exitStatus;
    }

    // Declared first, so that it outlives the run that takes its searches.
    std::unique_ptr<TTeamDaily> teamDaily;
    if (command.run->teamDaily)
        teamDaily = std::make_unique<TTeamDaily>(*command.run, timings, stderr);
    TCliRun run(*command.run, timings, stderr, stdout, teamDaily.get());
    run.Start();
    int status = QCoreApplication::exec();
    // A morning whose team database was away (the VPN not up yet) is tried again by the timer; a search
    // that failed, a refused password or a newer schema is not, as another try would meet it again.
    if (status == kExitNoResult && teamDaily && teamDaily->Unreachable())
        status = kExitTryLater;
    return TRunFrontEnd::ProgramEnd(status);
}

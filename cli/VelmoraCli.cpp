#include "cli/CliHistory.h"
#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "cli/CliSync.h"
#include "platform/FileLocations.h"
#include "scraper/RunFrontEnd.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// The test suite shortens the card pace and the error pause so that a whole run takes a moment; a
// user's run always keeps the engine's one second and thirty seconds.
void TakeTestMs(const char* name, int& ms) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (ok && value >= 0)
        ms = value;
}

void Print(const QString& text, std::FILE* stream) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The same name as the window's, so that both keep their data in the same place.
    QCoreApplication::setApplicationName(QStringLiteral("Парсер Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // A reader that goes away (a pipe into head) must not kill a run before its files are written.
    std::signal(SIGPIPE, SIG_IGN);

    // Installed in /usr/bin, the program's own folder takes no files: the default is then the documents
    // folder, as for the window.
    const TCliCommand command = ParseCommandLine(QCoreApplication::arguments(), ProgramOutputDirectory().path);
    if (command.sync)
        return SyncTeamDeliveries(command.teamDatabase, command.quiet, stderr);
    if (command.history && command.teamHistory)
        return PrintTeamHistory(*command.history, command.teamDatabase, stdout, stderr);
    if (command.history)
        return PrintHistory(*command.history, stdout, stderr);
    if (!command.run) {
        Print(command.standardOutput, stdout);
        Print(command.standardError, stderr);
        return command.exitStatus;
    }

    TRunTimings timings;
    TakeTestMs("VELMORA_TEST_PACE_MS", timings.cardPaceMs);
    TakeTestMs("VELMORA_TEST_PAUSE_MS", timings.errorPauseMs);
    TCliRun run(*command.run, timings, stderr, stdout);
    run.Start();
    return TRunFrontEnd::ProgramEnd(QCoreApplication::exec());
}

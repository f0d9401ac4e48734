// The run engine alone in a process, so that a test can kill it with SIGKILL at any moment: one run
// of the address, shown on stderr line by line as it is logged, and the process ends with the run.
// Arguments: address, log directory, journal file, card pace in ms, error pause in ms, and "only-new"
// for a run that collects only cards no earlier run of the address delivered.
#include "scraper/RunView.h"
#include "scraper/Scraper.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

class TStderrRunView final : public TRunView {
public:
    TScraper* run = nullptr;
    QString address;

    void RunStarted() override {}
    QString ListAddress() override { return address; }
    void LogLineAdded(const QString& line) override {
        // Unbuffered and whole: the test reads it while the run goes on, and a kill may follow at once.
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
    void ShowProgress(qint32 max, qint32 position) override { Show("progress", max, position); }
    void ShowStagesProgress(qint32 max, qint32 position) override { Show("stages", max, position); }
    void ErrorPauseStarted(int pauseMs) override {
        QTimer::singleShot(pauseMs, Qt::PreciseTimer, [this] {
            if (run != nullptr)
                run->EndErrorPause();
        });
    }
    void ShowRunProgress(const TRunProgress&) override {}
    void ResultFileWritten(const QString&) override {}
    bool OpensResultFile() const override { return false; }
    void OpenResultFile(const QString&) override {}
    void RunEnded() override {}

private:
    static void Show(const char* bar, qint32 max, qint32 position) {
        std::fprintf(stderr, "@%s %d %d\n", bar, int(max), int(position));
        std::fflush(stderr);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6 && !(args.size() == 7 && args.at(6) == QLatin1String("only-new"))) {
        std::fprintf(stderr, "usage: engine_run_process address logdir journal pace-ms pause-ms [only-new]\n");
        return 2;
    }
    TStderrRunView view;
    view.address = args.at(1);
    const TRunTimings timings{
        .requestTimeoutSeconds = 10, .cardPaceMs = args.at(4).toInt(), .errorPauseMs = args.at(5).toInt()};
    auto worker = std::make_unique<TScraper>(timings);
    worker->View = &view;
    worker->Settings.logDirectory = args.at(2);
    worker->Settings.journalPath = args.at(3);
    worker->Settings.onlyNew = args.size() == 7;
    worker->OnTerminate = [&view](TThread*) {
        view.run = nullptr;
        QCoreApplication::quit();
    };
    // From here on the worker owns itself: it is freed when its thread ends.
    view.run = worker.release();
    view.run->Resume();
    return QCoreApplication::exec();
}

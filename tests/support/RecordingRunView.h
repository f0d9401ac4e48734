#pragma once

// A run's view that records what the engine told it, for tests of the engine without a window. It
// ends an error pause itself when the pause's time is up, as a front end's timer does.
#include "scraper/RunView.h"
#include "scraper/Scraper.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

namespace testsupport {

class TRecordingRunView : public TRunView {
public:
    // The run whose error pauses this view ends; set before the run starts.
    TScraper* run = nullptr;
    QString address;
    bool opensResultFile = true;

    QStringList lines;
    // "started", "ended", "pause <ms>", "written <path>", "open <path>", "nothing new"
    QStringList events;
    std::pair<qint32, qint32> progress{-1, -1};
    std::pair<qint32, qint32> stages{-1, -1};
    int progressUpdates = 0;
    // Every progress the engine reported, as its text, and as it was.
    QStringList runProgress;
    QList<TRunProgress> runProgressReports;
    // How often an error pause's time ran out here, whether or not that ended a pause.
    int timerTicks = 0;
    bool ended = false;
    // The run's closing count.
    TRunTally tally;
    // Called with each file the run says it wrote, as it says so, on the main thread.
    std::function<void(const QString& path)> onWritten;

    void RunStarted() override {
        lines.clear();
        events.append(QStringLiteral("started"));
    }
    QString ListAddress() override { return address; }
    void LogLineAdded(const QString& line) override { lines.append(line); }
    void ShowProgress(qint32 max, qint32 position) override {
        progress = {max, position};
        ++progressUpdates;
    }
    void ShowStagesProgress(qint32 max, qint32 position) override { stages = {max, position}; }
    void ErrorPauseStarted(int pauseMs) override {
        events.append(QStringLiteral("pause %1").arg(pauseMs));
        QTimer::singleShot(pauseMs, Qt::PreciseTimer, [this] {
            ++timerTicks;
            if (run != nullptr && !run->Finished())
                run->EndErrorPause();
        });
    }
    void ShowRunProgress(const TRunProgress& p) override {
        runProgress.append(p.Text());
        runProgressReports.append(p);
    }
    void ResultFileWritten(const QString& path) override {
        events.append(QStringLiteral("written ") + path);
        if (onWritten)
            onWritten(path);
    }
    bool OpensResultFile() const override { return opensResultFile; }
    void OpenResultFile(const QString& path) override { events.append(QStringLiteral("open ") + path); }
    void NothingNew() override { events.append(QStringLiteral("nothing new")); }
    void RunCounted(const TRunTally& counted) override { tally = counted; }
    void RunEnded() override {
        events.append(QStringLiteral("ended"));
        ended = true;
    }

    // The lines without their time stamps: everything from the first ": " on.
    QStringList Texts() const {
        QStringList texts;
        for (const QString& line : lines) {
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            texts.append(colon < 0 ? line : line.mid(colon));
        }
        return texts;
    }
};

} // namespace testsupport

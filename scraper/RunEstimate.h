#pragma once

#include <QString>
#include <QtGlobal>

// Where a run stands, as a front end shows it: the window in its title, the command line in its
// status line.
struct TRunProgress {
    // Cards done so far over every list page, whether collected or given up.
    qint32 done = 0;
    // The search's vacancy count; 0 while unknown or when the site gave none.
    qint32 total = 0;
    // How long the cards left will take; negative while it cannot be told (no card done yet, or no
    // vacancy count).
    qint64 leftMs = -1;
    bool paused = false;

    // "пауза" while paused. Otherwise "N из M, осталось ≈ T": " из M" is left out when M is 0, and
    // ", осталось ≈ T" while the time left cannot be told. Empty before anything is known.
    QString Text() const;
};

// A time left in words, rounded to whole minutes and never under a minute while anything is left:
// "0 мин", "1 мин", "59 мин", and from an hour up "1 ч 0 мин", "12 ч 5 мин".
QString TimeLeftText(qint64 ms);

// Counts a run's cards and estimates the time left from the average time per card so far. Pauses
// are left out of that time: they say nothing about how long the next cards take. The engine feeds
// it from a monotonic clock in milliseconds; any clock will do, so tests hand it the times they need.
class TRunEstimate {
public:
    // A run begins at nowMs: nothing done, nothing known, not paused.
    void Start(qint64 nowMs);
    // The cards done and the vacancy count as they stand at nowMs.
    void Update(qint32 done, qint32 total, qint64 nowMs);
    void Pause(qint64 nowMs);
    void Resume(qint64 nowMs);

    TRunProgress Progress() const;

private:
    // The run's time so far without its pauses.
    qint64 WorkedMs(qint64 nowMs) const;

    qint64 m_startMs = 0;
    qint64 m_pausedMs = 0;
    qint64 m_pauseStartMs = -1;
    qint32 m_done = 0;
    qint32 m_total = 0;
    // The run's time without pauses when the last card was done.
    qint64 m_workedAtLastCardMs = 0;
};

#pragma once

#include "support/TestTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Lets the main thread's queue run (hand-overs, end-of-thread notifications) until cond holds.
// timeoutMs is what the normal build needs; a slower build tree waits its own factor longer.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
    const qint64 limitMs = testsupport::ScaledMs(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Keeps the main thread's queue running for a while, to show that something does NOT happen.
inline void PumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Keeps the queue running while what was under way settles (a step in flight when a pause came), before
// a test looks at what stands: ms is what the normal build needs, a slower build tree waits longer.
inline void SettleFor(int ms) {
    PumpFor(int(testsupport::ScaledMs(ms)));
}

#pragma once

// How much longer than in the normal build a test may wait for something in this build tree. A
// sanitizer build runs the same code several times slower, and a bound that only the normal build
// keeps turns the suite into a coin toss. ctest gives every test VELMORA_TEST_TIME_SCALE from the
// tree's configuration (tests/CMakeLists.txt), so a hand-run ctest in a sanitizer tree gets it too; a
// test binary started by hand, or a benchmark, runs with 1.
//
// Only upper bounds are scaled. What the program itself waits (the pace, the pauses, a front end's wait
// for its run) is the same in every build; a bound around such a wait scales the margin, not the wait.
#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

inline int TimeScale() {
    static const int scale = [] {
        const QByteArray text = qgetenv("VELMORA_TEST_TIME_SCALE");
        if (text.isEmpty())
            return 1;
        bool ok = false;
        const int value = text.toInt(&ok);
        // A typo must not quietly shorten every bound back to the normal build's.
        if (!ok || value < 1)
            qFatal("VELMORA_TEST_TIME_SCALE must be a whole number from 1 up, not \"%s\"", text.constData());
        return value;
    }();
    return scale;
}

// A bound of `ms` in the normal build, as long as it is in this one.
inline qint64 ScaledMs(qint64 ms) {
    return ms * TimeScale();
}

} // namespace testsupport

#include "platform/TickCount.h"

#include <ctime>

quint32 GetTickCount() {
    timespec ts{};
    // CLOCK_BOOTTIME keeps counting while the machine sleeps, as the desktop's count does.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    const quint64 ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u;
    return quint32(ms);
}

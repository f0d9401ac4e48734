/*
 * Turns a failure's pause into milliseconds for the front end's timer and keeps the failure and
 * the last armed length.
 */
#include "scraper/ErrorPause.h"

int ErrorPauseMs(const TRunTimings& timings, int seconds) {
    // Only the usual pause length maps to errorPauseMs; any other count scales per second.
    return seconds == kErrorPauseSeconds ? timings.errorPauseMs : seconds * timings.retryAfterSecondMs;
}

TErrorPause::TErrorPause(const TRunTimings& timings) : m_timings(timings) {}

std::optional<int> TErrorPause::SecondsAfterFailure() const {
    if (m_failure.IsNotFound())
        return std::nullopt;
    return m_failure.PauseSeconds();
}

int TErrorPause::Arm(int seconds) {
    m_pauseMs = ErrorPauseMs(m_timings, seconds);
    return m_pauseMs;
}

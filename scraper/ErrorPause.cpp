#include "scraper/ErrorPause.h"

TErrorPause::TErrorPause(const TRunTimings& timings)
    : m_usualPauseMs(timings.errorPauseMs), m_retryAfterSecondMs(timings.retryAfterSecondMs) {}

std::optional<int> TErrorPause::SecondsAfterFailure() const {
    if (m_failure.IsNotFound())
        return std::nullopt;
    return m_failure.PauseSeconds();
}

int TErrorPause::Arm(int seconds) {
    m_pauseMs = seconds == kErrorPauseSeconds ? m_usualPauseMs : seconds * m_retryAfterSecondMs;
    return m_pauseMs;
}

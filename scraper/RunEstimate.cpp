/*
 * Turns a run's card counts and monotonic times into the progress a front end shows. TRunEstimate
 * keeps the start, the total paused time and an open pause's start (-1 when none), and stamps the
 * worked time whenever the done count changes. Progress projects the time left from that stamp,
 * and Text with TimeLeftText word it. Start must come first, since it clears every field.
 */
#include "scraper/RunEstimate.h"

#include <algorithm>

QString TRunProgress::Text() const {
    if (paused)
        return QStringLiteral("пауза");
    if (done == 0 && total == 0)
        return {};
    QString text = QString::number(done);
    if (total > 0)
        text += QStringLiteral(" из ") + QString::number(total);
    if (leftMs >= 0)
        text += QStringLiteral(", осталось ≈ ") + TimeLeftText(leftMs);
    return text;
}

QString TimeLeftText(qint64 ms) {
    // Rounds to the nearest minute: 89 999 ms gives 1, 90 000 gives 2; negatives count as 0.
    qint64 minutes = (std::max<qint64>(ms, 0) + 30000) / 60000;
    // 20 000 ms rounds to 0, raised to 1 so that time still left never reads "0 мин".
    if (ms > 0 && minutes == 0)
        minutes = 1;
    if (minutes < 60)
        return QStringLiteral("%1 мин").arg(minutes);
    return QStringLiteral("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60);
}

void TRunEstimate::Start(qint64 nowMs) {
    *this = TRunEstimate();
    m_startMs = nowMs;
}

qint64 TRunEstimate::WorkedMs(qint64 nowMs) const {
    // An open pause counts up to nowMs, so a reading taken mid-pause leaves it out too.
    const qint64 pausedNow = m_pauseStartMs >= 0 ? nowMs - m_pauseStartMs : 0;
    return std::max<qint64>(0, nowMs - m_startMs - m_pausedMs - pausedNow);
}

void TRunEstimate::Update(qint32 done, qint32 total, qint64 nowMs) {
    // Only a changed count stamps the time, so repeated updates with the same count leave the
    // average per card alone.
    if (done != m_done)
        m_workedAtLastCardMs = WorkedMs(nowMs);
    m_done = done;
    m_total = total;
}

void TRunEstimate::Pause(qint64 nowMs) {
    // A second Pause keeps the first pause's start.
    if (m_pauseStartMs < 0)
        m_pauseStartMs = nowMs;
}

void TRunEstimate::Resume(qint64 nowMs) {
    if (m_pauseStartMs < 0)
        return;
    m_pausedMs += std::max<qint64>(0, nowMs - m_pauseStartMs);
    m_pauseStartMs = -1;
}

TRunProgress TRunEstimate::Progress() const {
    TRunProgress p;
    p.done = m_done;
    p.total = m_total;
    p.paused = m_pauseStartMs >= 0;
    // 4 cards done in 120 000 ms, out of 10: 120 000 * 6 / 4 = 180 000 ms left.
    if (m_done > 0 && m_total > 0) {
        // A done count above total gives 0 left, not a negative.
        const qint64 left = std::max<qint64>(0, qint64(m_total) - m_done);
        // Multiplied before divided, so short cards keep their milliseconds.
        p.leftMs = m_workedAtLastCardMs * left / m_done;
    }
    return p;
}

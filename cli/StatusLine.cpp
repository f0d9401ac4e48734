/*
 * Turns a run's status into the one line shown on a terminal. StatusLineText joins the page, card,
 * count, elapsed and time-left fields with " | ", using the engine's estimate when it gave one and
 * EstimateTimeLeftMs otherwise. FitToColumns separately cuts any text to a terminal width.
 */
#include "cli/StatusLine.h"

#include <QStringList>

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerMinute = 60 * kMsPerSecond;
constexpr qint64 kMinutesPerHour = 60;

} // namespace

// Example: 60000 ms for 20 cards out of 320 leaves 300 cards at 3000 ms each, so 900000 ms.
std::optional<qint64> EstimateTimeLeftMs(qint64 elapsedMs, qint64 collected, qint64 vacancyCount) {
    if (collected <= 0 || vacancyCount <= 0 || elapsedMs < 0)
        return std::nullopt;
    // More cards collected than the site reported gives 0 left, never a negative estimate.
    const qint64 left = qMax<qint64>(0, vacancyCount - collected);
    // In floating point: a long run times a large count would overflow the integer product.
    return qint64(double(elapsedMs) / double(collected) * double(left));
}

QString FormatElapsed(qint64 ms) {
    // Negative input counts as zero, and milliseconds are cut to whole seconds: 247500 ms gives
    // "0:04:07". Hours are not wrapped, so 100 hours prints as "100:00:00".
    const qint64 seconds = qMax<qint64>(0, ms) / kMsPerSecond;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FormatTimeLeft(qint64 ms) {
    // Rounds up to whole minutes: 60001 ms gives 2, and 0 ms gives 0. 3900000 ms is 65 minutes,
    // shown as 1 hour and 5 minutes.
    const qint64 minutes = (qMax<qint64>(0, ms) + kMsPerMinute - 1) / kMsPerMinute;
    if (minutes < kMinutesPerHour)
        return QStringLiteral("%1 мин").arg(minutes);
    return QStringLiteral("%1 ч %2 мин").arg(minutes / kMinutesPerHour).arg(minutes % kMinutesPerHour);
}

QString StatusLineText(const TRunStatus& status) {
    QStringList parts;
    if (status.listPage > 0) {
        parts.append(QStringLiteral("страница %1").arg(status.listPage));
        if (status.cardsOnPage > 0)
            parts.append(QStringLiteral("карточка %1 из %2").arg(status.cardOfPage).arg(status.cardsOnPage));
    }
    parts.append(status.vacancyCount > 0
                     ? QStringLiteral("собрано %1 из %2").arg(status.collected).arg(status.vacancyCount)
                     : QStringLiteral("собрано %1").arg(status.collected));
    parts.append(QStringLiteral("прошло ") + FormatElapsed(status.elapsedMs));
    // An estimate from the engine, even one of 0, wins over the line's own.
    if (const auto left =
            status.leftMs ? status.leftMs : EstimateTimeLeftMs(status.elapsedMs, status.collected, status.vacancyCount))
        parts.append(QStringLiteral("осталось ~") + FormatTimeLeft(*left));
    return parts.join(QStringLiteral(" | "));
}

QString FitToColumns(const QString& text, int columns) {
    // For 0 or 1 columns the room is 0 and the text comes back empty.
    const qsizetype room = qMax(0, columns - 1);
    if (text.size() <= room)
        return text;
    return text.left(room);
}

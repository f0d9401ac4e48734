/*
 * Builds the run's closing summary line from its tally, with the run's length formatted as H:MM:SS
 * by RunTimeText.
 */
#include "scraper/RunSummary.h"

#include <algorithm>

QString SummaryText(const TRunTally& tally, qint64 runMs) {
    return QStringLiteral(": Итого: собрано вакансий %1, новых %2, изменилось %3, закрылось %4, без контактов %5, "
                          "без данных %6, не загружено %7, время работы %8")
        .arg(tally.rows)
        .arg(tally.newRows)
        .arg(tally.changedRows)
        .arg(tally.closedRows)
        .arg(tally.noContacts)
        .arg(tally.blank)
        .arg(tally.failed)
        .arg(RunTimeText(runMs));
}

QString RunTimeText(qint64 ms) {
    // A negative length counts as zero, giving "0:00:00"; 3725999 ms truncates to 3725 seconds,
    // which prints as 1:02:05.
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

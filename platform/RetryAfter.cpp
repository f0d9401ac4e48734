/*
 * Turns a Retry-After value into a wait in whole seconds. A plain string of ASCII digits is taken
 * as seconds. Any other text is matched against three anchored date patterns built from the shared
 * fragments below. A match hands its captured groups to Utc, which turns them into a UTC moment
 * and rejects dates that cannot exist, and the gap from `now` is rounded up.
 */
#include "platform/RetryAfter.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace {

const QString kDay = QStringLiteral("(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)");
const QString kLongDay = QStringLiteral("(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)");
const QString kMonth = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
const QString kTime = QStringLiteral("([0-9]{2}):([0-9]{2}):([0-9]{2})");

int MonthNumber(const QString& name) {
    static const QStringList months = {
        QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
        QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
        QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec"),
    };
    // indexOf gives -1 for a name not in the list, so the result is 0 and the QDate built from it
    // is invalid. Lowering first lets the case-insensitive patterns pass "NOV", which becomes
    // "nov", index 10, month 11.
    return int(months.indexOf(name.toLower())) + 1;
}

// The date and time a match names, in UTC; invalid when the numbers make no date (31 Feb, 25:00).
QDateTime Utc(int year, const QString& month, const QString& day, const QRegularExpressionMatch& m, int timeGroup) {
    // trimmed because the asctime day may carry a leading blank, as in " 6".
    const QDate date(year, MonthNumber(month), day.trimmed().toInt());
    const QTime time(m.captured(timeGroup).toInt(), m.captured(timeGroup + 1).toInt(),
                     m.captured(timeGroup + 2).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

QDateTime HttpDate(const QString& text, const QDateTime& now) {
    // Case-insensitive, so "sun, 06 nov 1994 08:49:37 gmt" matches too; the month name is lowered
    // in MonthNumber.
    const auto options = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression imf(QRegularExpression::anchoredPattern(kDay + QStringLiteral(", ([0-9]{2}) ") +
                                                                            kMonth + QStringLiteral(" ([0-9]{4}) ") +
                                                                            kTime + QStringLiteral(" GMT")),
                                        options);
    static const QRegularExpression rfc850(
        QRegularExpression::anchoredPattern(kLongDay + QStringLiteral(", ([0-9]{2})-") + kMonth +
                                            QStringLiteral("-([0-9]{2}) ") + kTime + QStringLiteral(" GMT")),
        options);
    static const QRegularExpression asctime(QRegularExpression::anchoredPattern(kDay + QStringLiteral(" ") + kMonth +
                                                                                QStringLiteral(" ([ 0-9][0-9]) ") +
                                                                                kTime + QStringLiteral(" ([0-9]{4})")),
                                            options);

    if (const QRegularExpressionMatch m = imf.match(text); m.hasMatch())
        return Utc(m.captured(3).toInt(), m.captured(2), m.captured(1), m, 4);
    if (const QRegularExpressionMatch m = rfc850.match(text); m.hasMatch()) {
        // The year nearest to now that ends in these two digits, at most 50 years ahead.
        const int thisYear = now.toUTC().date().year();
        // Example with thisYear 2025: "94" gives 2094, which is more than 2075, so it becomes
        // 1994, while "30" stays 2030. With thisYear 2090, "10" gives 2010, which is at most 2040,
        // so it becomes 2110.
        int year = thisYear / 100 * 100 + m.captured(3).toInt();
        if (year > thisYear + 50)
            year -= 100;
        else if (year <= thisYear - 50)
            year += 100;
        return Utc(year, m.captured(2), m.captured(1), m, 4);
    }
    if (const QRegularExpressionMatch m = asctime.match(text); m.hasMatch())
        return Utc(m.captured(6).toInt(), m.captured(1), m.captured(2), m, 3);
    return {};
}

} // namespace

std::optional<qint64> RetryAfterSeconds(const QString& value, const QDateTime& now) {
    const QString text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;

    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    if (digits.match(text).hasMatch()) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        // The text is known to be all digits, so toLongLong fails only on overflow, as with
        // "99999999999999999999"; that case asks for the largest qint64.
        return ok ? seconds : std::numeric_limits<qint64>::max();
    }

    const QDateTime at = HttpDate(text, now);
    if (!at.isValid())
        return std::nullopt;
    const qint64 ms = now.msecsTo(at);
    // Rounds up: 1500 ms gives 2, 1 ms gives 1, and a moment at or before now gives 0.
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

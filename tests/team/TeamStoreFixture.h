/*
 * Helpers shared by the team store's tests: a fixed search, fixed timestamps, cards and deliveries
 * filled with set values, and a fixture that gives each test its own database. The fixture also
 * reads back a card's bookkeeping columns and counts table rows. Derived fixtures call this SetUp
 * before connecting to the database, as TeamSearchesTest does.
 */
#pragma once

#include "support/PostgresServer.h"
#include "team/TeamStore.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

#include <ostream>

// What the team store's tests share: a database of their own on the tests' PostgreSQL server, and the
// deliveries and cards they push into it.
namespace teamtest {

inline const QString kSearch = QStringLiteral("https://velmora.example/vacancies?q=svarshchik");

// A fixed day at 10:00 UTC, plus `minute` minutes and 123 ms; for example, At(5) is 10:05:00.123.
inline QDateTime At(int minute) {
    return QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()).addSecs(minute * 60).addMSecs(123);
}

inline VacancyRow Card(const QString& url, const QString& title) {
    return {url,
            title,
            QStringLiteral("ООО Ромашка"),
            QStringLiteral("варить"),
            QStringLiteral("100 000"),
            QStringLiteral("Иванов И.И."),
            QStringLiteral("+7 900 000-00-00"),
            QStringLiteral("hr@romashka.example")};
}

// Each call makes its own run, because the run id is a fresh UUID. The run starts 90 seconds
// before `at`. The row count follows `rows`, but the new and changed counts are always 1 and 2.
inline TTeamDelivery Delivery(const QDateTime& at, const QList<VacancyRow>& rows,
                              const QString& by = QStringLiteral("ann@a"), const QString& search = kSearch) {
    TTeamDelivery delivery;
    delivery.tag.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    delivery.tag.by = by;
    delivery.run.search = search;
    delivery.run.startedAt = at.addSecs(-90);
    delivery.run.deliveredAt = at;
    delivery.run.rows = static_cast<qint32>(rows.size());
    delivery.run.newRows = 1;
    delivery.run.changedRows = 2;
    delivery.run.csvPath = QStringLiteral("/home/ann/out.csv");
    delivery.rows = rows;
    return delivery;
}

// Everything the team's table keeps of a card besides its values, times in ms since the epoch (UTC).
struct TStoredCard {
    QString firstBy;
    QString lastBy;
    QDateTime firstDelivered;
    QDateTime lastDelivered;

    bool operator==(const TStoredCard&) const = default;
};

inline void PrintTo(const TStoredCard& card, std::ostream* os) {
    *os << card.firstBy.toStdString() << " " << card.firstDelivered.toString(Qt::ISODateWithMs).toStdString() << " / "
        << card.lastBy.toStdString() << " " << card.lastDelivered.toString(Qt::ISODateWithMs).toStdString();
}

// Turns the bigint text from Exec into a UTC time. Text that is not a number, such as an empty
// field, parses as 0, which is the epoch itself.
inline QDateTime UtcMs(const QString& msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch.toLongLong(), QTimeZone::utc());
}

class TTeamStoreFixture : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_POSTGRES(); }

    TStoredCard Stored(const QString& url) {
        const QList<QStringList> rows = database.Exec(
            QStringLiteral("SELECT first_by, last_by, (extract(epoch FROM first_delivered) * 1000)::bigint, "
                           "(extract(epoch FROM last_delivered) * 1000)::bigint FROM vacancies WHERE card_url = '%1'")
                .arg(url));
        // If no row or more than one row matches, the result is a default card with empty names
        // and invalid times.
        if (rows.size() != 1)
            return {};
        return {rows[0][0], rows[0][1], UtcMs(rows[0][2]), UtcMs(rows[0][3])};
    }
    int Count(const QString& table) {
        // Exec returns text, so the count is read from the first cell of the first row.
        return database.Exec(QStringLiteral("SELECT count(*) FROM ") + table)[0][0].toInt();
    }

    testsupport::TTeamDatabase database;
};

} // namespace teamtest

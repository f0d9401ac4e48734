#include "team/TeamStore.h"

#include "team/PgConnection.h"
#include "team/PgTransaction.h"
#include "team/TeamSchema.h"
#include "team/TeamText.h"
#include "text/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

using team::TPgConnection;
using team::TPgResult;
using team::TPgTransaction;

namespace {

// The JSON one upsert statement carries, at most: over a link of 1 Mbit/s it goes up in under 10 s, well
// within the wait for the server's answer (kMaxWaitMs), so that a large delivery goes up over a slow link
// in several statements; a count of rows would not do, since a card's text may be long.
constexpr qsizetype kBytesPerStatement = 1'200'000;

// `items`, each one JSON value, as arrays of at most kBytesPerStatement bytes each (an item larger
// than that goes alone).
QList<QByteArray> JsonBatches(const QList<QByteArray>& items) {
    QList<QByteArray> batches;
    QByteArray batch;
    for (const QByteArray& item : items) {
        if (!batch.isEmpty() && batch.size() + item.size() + 2 > kBytesPerStatement) {
            batches.append(batch.append(']'));
            batch.clear();
        }
        batch.append(batch.isEmpty() ? '[' : ',').append(item);
    }
    if (!batch.isEmpty())
        batches.append(batch.append(']'));
    return batches;
}

// A card takes the delivery's values and last_* only when the delivery is newer than what is stored,
// and first_* only when it is older: pushes may arrive in any order and still leave the same table.
// The desktop's time counts no further than the server's present, so that a clock years ahead cannot
// keep a card's values from every later delivery.
const char* const kUpsertCards = R"sql(
INSERT INTO public.vacancies AS v (search, card_url, title, company, duties, salary, contact, phone, email,
                                   first_delivered, last_delivered, first_by, last_by)
SELECT $1, r.u, r.t, r.c, r.d, r.s, r.f, r.p, r.e, least($2::timestamptz, now()), least($2::timestamptz, now()), $3, $3
FROM json_to_recordset($4::json) AS r(u text, t text, c text, d text, s text, f text, p text, e text)
ON CONFLICT (search, card_url) DO UPDATE SET
    title = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.title ELSE v.title END,
    company = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.company ELSE v.company END,
    duties = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.duties ELSE v.duties END,
    salary = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.salary ELSE v.salary END,
    contact = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.contact ELSE v.contact END,
    phone = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.phone ELSE v.phone END,
    email = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.email ELSE v.email END,
    last_by = CASE WHEN excluded.last_delivered > v.last_delivered THEN excluded.last_by ELSE v.last_by END,
    last_delivered = GREATEST(v.last_delivered, excluded.last_delivered),
    first_by = CASE WHEN excluded.first_delivered < v.first_delivered THEN excluded.first_by ELSE v.first_by END,
    first_delivered = LEAST(v.first_delivered, excluded.first_delivered)
)sql";

// A card seen by a later run takes that run's start; an earlier one leaves it as it is.
const char* const kUpsertSeenCards = R"sql(
INSERT INTO public.seen_cards AS s (search, card_url, last_seen)
SELECT $1, u, least($2::timestamptz, now()) FROM json_array_elements_text($3::json) AS u
ON CONFLICT (search, card_url) DO UPDATE SET last_seen = GREATEST(s.last_seen, excluded.last_seen)
)sql";

// A run that held its search by a claim is the team's run of it only while the claim is still the
// search's: the row is locked until the push commits, so that no claim can come between the check and
// the commit, and a claim under way is waited for and wins.
const char* const kFence = R"sql(
SELECT 1 FROM public.team_searches WHERE search = $1 AND token = $2::bigint FOR SHARE
)sql";

// When the team received a run: the time its search was claimed for it, so that the daily rhythm does
// not drift by how long runs take, or the server's now() for a run of the user's own. Never a desktop's.
const char* const kReceivedAt = "coalesce((SELECT claimed_at FROM public.team_searches WHERE search = $2 AND "
                                "token = $%1::bigint), now())";

// One row even for a search without cards, so that the latest complete runs come back either way. Two
// runs that started at the same moment count as one, as a card's last sight cannot tell them apart.
const char* const kSelectSightings = R"sql(
SELECT o.latest, o.previous, v.card_url, v.title, v.company, v.duties, v.salary, v.contact, v.phone, v.email,
       (extract(epoch FROM s.last_seen) * 1000)::bigint
FROM (SELECT (SELECT (extract(epoch FROM max(start)) * 1000)::bigint
              FROM public.observations WHERE search = $1 AND links > 0) AS latest,
             (SELECT (extract(epoch FROM d.start) * 1000)::bigint
              FROM (SELECT DISTINCT start FROM public.observations WHERE search = $1 AND links > 0) AS d
              ORDER BY d.start DESC OFFSET 1 LIMIT 1) AS previous) AS o
LEFT JOIN public.vacancies AS v ON v.search = $1
LEFT JOIN public.seen_cards AS s ON s.search = v.search AND s.card_url = v.card_url
)sql";

// The same two complete runs as kSelectSightings, judged on the server: only the open cards travel.
const char* const kSelectOpenCards = R"sql(
SELECT v.card_url, v.title, v.company, v.duties, v.salary, v.contact, v.phone, v.email,
       (extract(epoch FROM v.first_delivered) * 1000)::bigint
FROM public.vacancies AS v
CROSS JOIN (SELECT (SELECT d.start
                    FROM (SELECT DISTINCT start FROM public.observations WHERE search = $1 AND links > 0) AS d
                    ORDER BY d.start DESC OFFSET 1 LIMIT 1) AS previous) AS p
LEFT JOIN public.seen_cards AS s ON s.search = v.search AND s.card_url = v.card_url
WHERE v.search = $1 AND (s.last_seen IS NULL OR p.previous IS NULL OR s.last_seen >= p.previous)
ORDER BY v.first_delivered DESC, v.card_url
)sql";

// The team's complete runs in the order the team received them. A run's own figures where it pushed
// them; an older one's new, changed and closed come from its delivery, which has the same run id.
const char* const kSelectTrend = R"sql(
SELECT (extract(epoch FROM o.received_at) * 1000)::bigint, o.open_rows, coalesce(o.new_rows, r.new),
       coalesce(o.changed_rows, r.changed), coalesce(o.closed_rows, r.closed), o.median_from, o.median_to,
       o.currency
FROM public.observations AS o
LEFT JOIN public.runs AS r ON r.run_id = o.run_id
WHERE o.search = $1
ORDER BY o.received_at, o.start, o.run_id
)sql";

// A text parameter; an empty text must not become SQL NULL, which is what a null QByteArray stands for.
QByteArray Bytes(const QString& value) {
    QByteArray bytes = value.toUtf8();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

QByteArray Utc(const QDateTime& time) {
    if (!time.isValid())
        return {};
    return time.toUTC().toString(Qt::ISODateWithMs).toUtf8();
}

QString Text(const PGresult* result, int row, int column) {
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

// Times are read as milliseconds since the epoch: exact for what was sent, and free of the session's
// time zone and date style.
QDateTime UtcAt(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return {};
    return QDateTime::fromMSecsSinceEpoch(QByteArray(PQgetvalue(result, row, column)).toLongLong(), Qt::UTC);
}

std::optional<qint32> IntegerAt(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return std::nullopt;
    return QByteArray(PQgetvalue(result, row, column)).toInt();
}

std::optional<double> NumberAt(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return std::nullopt;
    return QByteArray(PQgetvalue(result, row, column)).toDouble();
}

// An optional figure as a parameter, SQL NULL when there is none: exactly the double sent: the server's text form reads
// back to the same number.
QByteArray Figure(const std::optional<double>& value) {
    return value ? QByteArray::number(*value, 'g', 17) : QByteArray();
}

// A claim's token as a parameter; SQL NULL for a run that held no claim.
QByteArray Token(qint64 token) {
    return token == 0 ? QByteArray() : QByteArray::number(token);
}

// Whether a run that held its search by the claim `token` has lost it since (another claim took the
// search, or it left the team's list); a run that held no claim never has. Inside the push's
// transaction: the search's row stays locked until the push commits.
bool Fenced(TPgConnection& conn, const QByteArray& search, qint64 token) {
    if (token == 0)
        return false;
    return PQntuples(conn.Exec(kFence, {search, QByteArray::number(token)}).get()) == 0;
}

} // namespace

class TTeamStore::TImpl {
public:
    explicit TImpl(const QString& conninfo) : m_conn(conninfo) {}

    TPgConnection m_conn;
};

std::unique_ptr<TTeamStore> TTeamStore::Connect(const QString& conninfo) {
    auto impl = std::make_unique<TImpl>(conninfo);
    team::PrepareSchema(impl->m_conn);
    return std::make_unique<TTeamStore>(TConnectKey{}, std::move(impl));
}

TTeamStore::TTeamStore(TConnectKey, std::unique_ptr<TImpl> impl) : m_impl(std::move(impl)) {}

TTeamStore::~TTeamStore() = default;

TTeamCards TTeamStore::Cards(const QString& search) {
    TPgResult result = m_impl->m_conn.Exec("SELECT card_url, title, company, duties, salary, contact, phone, email "
                                           "FROM public.vacancies WHERE search = $1",
                                           {Bytes(TeamCopy(text::Trim(search)))});
    const PGresult* r = result.get();
    TTeamCards cards;
    const int count = PQntuples(r);
    cards.reserve(count);
    for (int i = 0; i < count; ++i) {
        VacancyRow row{Text(r, i, 0), Text(r, i, 1), Text(r, i, 2), Text(r, i, 3),
                       Text(r, i, 4), Text(r, i, 5), Text(r, i, 6), Text(r, i, 7)};
        cards.insert(row.CardUrl, row);
    }
    return cards;
}

bool TTeamStore::Push(const TTeamDelivery& delivery) {
    TPgConnection& conn = m_impl->m_conn;
    if (!delivery.run.deliveredAt.isValid())
        conn.Fail(QStringLiteral("у выгрузки нет времени доставки"));
    const QByteArray search = Bytes(TeamCopy(text::Trim(delivery.run.search)));
    const QByteArray deliveredAt = Utc(delivery.run.deliveredAt);
    const QByteArray by = Bytes(TeamCopy(delivery.tag.by));

    // One row per card, with its last occurrence's values: one statement may not update a row twice.
    QList<VacancyRow> cards;
    QHash<QString, qsizetype> slot;
    cards.reserve(delivery.rows.size());
    for (const VacancyRow& row : delivery.rows) {
        VacancyRow copy = TeamCopy(row);
        const auto found = slot.constFind(copy.CardUrl);
        if (found != slot.constEnd()) {
            cards[*found] = std::move(copy);
        } else {
            slot.insert(copy.CardUrl, cards.size());
            cards.append(std::move(copy));
        }
    }

    TPgTransaction transaction(conn);
    // The run's own times, as a card's, count no further than the server's present: a desktop whose clock
    // is ahead would keep its runs at the top of the team's history.
    const QByteArray insert =
        QByteArrayLiteral("INSERT INTO public.runs (run_id, search, start, \"end\", rows, new, changed, closed, by, "
                          "received_at) VALUES ($1::uuid, $2, least($3::timestamptz, now()), "
                          "least($4::timestamptz, now()), $5::integer, $6::integer, $7::integer, $8::integer, $9, ") +
        QString::fromLatin1(kReceivedAt).arg(10).toLatin1() + QByteArrayLiteral(") ON CONFLICT (run_id) DO NOTHING");
    TPgResult inserted =
        conn.Exec(insert.constData(), {Bytes(delivery.tag.runId), search, Utc(delivery.run.startedAt), deliveredAt,
                                       QByteArray::number(delivery.run.rows), QByteArray::number(delivery.run.newRows),
                                       QByteArray::number(delivery.run.changedRows),
                                       QByteArray::number(delivery.run.closedRows), by, Token(delivery.tag.token)});
    if (qstrcmp(PQcmdTuples(inserted.get()), "0") == 0) {
        transaction.Rollback();
        return false;
    }
    QList<QByteArray> items;
    items.reserve(cards.size());
    for (const VacancyRow& card : cards) {
        items.append(QJsonDocument(QJsonObject{{QStringLiteral("u"), card.CardUrl},
                                               {QStringLiteral("t"), card.VacName},
                                               {QStringLiteral("c"), card.FirmName},
                                               {QStringLiteral("d"), card.Duty},
                                               {QStringLiteral("s"), card.Salary},
                                               {QStringLiteral("f"), card.FIO},
                                               {QStringLiteral("p"), card.Phone},
                                               {QStringLiteral("e"), card.Site}})
                         .toJson(QJsonDocument::Compact));
    }
    for (const QByteArray& batch : JsonBatches(items))
        conn.Exec(kUpsertCards, {search, deliveredAt, by, batch});
    // Checked last, so that the search's row is locked only from here to the commit, not for a long
    // upload: the program's own lease is renewed on that row meanwhile. A stale run's cards were on the
    // site all the same: they stay in the team's list, and only the run is not the team's.
    const bool counted = !Fenced(conn, search, delivery.tag.token);
    if (!counted)
        conn.Exec("DELETE FROM public.runs WHERE run_id = $1::uuid", {Bytes(delivery.tag.runId)});
    transaction.Commit();
    return counted;
}

TTeamSightings TTeamStore::Sightings(const QString& search) {
    TPgResult result = m_impl->m_conn.Exec(kSelectSightings, {Bytes(TeamCopy(text::Trim(search)))});
    const PGresult* r = result.get();
    TTeamSightings sightings;
    const int count = PQntuples(r);
    if (count > 0) {
        sightings.latestComplete = UtcAt(r, 0, 0);
        sightings.previousComplete = UtcAt(r, 0, 1);
    }
    sightings.cards.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (PQgetisnull(r, i, 2))
            continue; // the search's one row when it has no cards
        VacancyRow row{Text(r, i, 2), Text(r, i, 3), Text(r, i, 4), Text(r, i, 5),
                       Text(r, i, 6), Text(r, i, 7), Text(r, i, 8), Text(r, i, 9)};
        if (!PQgetisnull(r, i, 10))
            sightings.lastSeen.insert(row.CardUrl, UtcAt(r, i, 10));
        sightings.cards.insert(row.CardUrl, row);
    }
    return sightings;
}

QList<TOpenVacancy> TTeamStore::OpenVacancies(const QString& search) {
    TPgResult result = m_impl->m_conn.Exec(kSelectOpenCards, {Bytes(TeamCopy(text::Trim(search)))});
    const PGresult* r = result.get();
    QList<TOpenVacancy> cards;
    const int count = PQntuples(r);
    cards.reserve(count);
    for (int i = 0; i < count; ++i)
        cards.append({{Text(r, i, 0), Text(r, i, 1), Text(r, i, 2), Text(r, i, 3), Text(r, i, 4), Text(r, i, 5),
                       Text(r, i, 6), Text(r, i, 7)},
                      UtcAt(r, i, 8)});
    return cards;
}

QList<VacancyRow> TTeamStore::OpenCards(const QString& search) {
    QList<VacancyRow> cards;
    for (TOpenVacancy& card : OpenVacancies(search))
        cards.append(std::move(card.row));
    return cards;
}

bool TTeamStore::PushObservation(const TTeamObservation& observation) {
    TPgConnection& conn = m_impl->m_conn;
    if (!observation.startedAt.isValid())
        conn.Fail(QStringLiteral("у просмотра поиска нет времени начала"));
    const QByteArray search = Bytes(TeamCopy(text::Trim(observation.search)));
    const QByteArray startedAt = Utc(observation.startedAt);

    // Each card once, as the team keeps its address: one statement may not update a row twice.
    QStringList cards;
    QSet<QString> known;
    cards.reserve(observation.seen.size());
    known.reserve(observation.seen.size());
    for (const QString& url : observation.seen) {
        QString copy = TeamCopy(url);
        if (!known.contains(copy)) {
            known.insert(copy);
            cards.append(std::move(copy));
        }
    }

    TPgTransaction transaction(conn);
    const QByteArray insert =
        QByteArrayLiteral("INSERT INTO public.observations (run_id, search, start, by, links, full_run, open_rows, "
                          "new_rows, changed_rows, closed_rows, median_from, median_to, currency, received_at) "
                          "VALUES ($1::uuid, $2, least($3::timestamptz, now()), $4, $5::integer, $6::boolean, "
                          "$8::integer, $9::integer, $10::integer, $11::integer, $12::double precision, "
                          "$13::double precision, $14, ") +
        QString::fromLatin1(kReceivedAt).arg(7).toLatin1() + QByteArrayLiteral(") ON CONFLICT (run_id) DO NOTHING");
    const std::optional<TRunFigures>& figures = observation.figures;
    TPgResult inserted = conn.Exec(
        insert.constData(),
        {Bytes(observation.tag.runId), search, startedAt, Bytes(TeamCopy(observation.tag.by)),
         QByteArray::number(cards.size()), observation.full ? QByteArray("true") : QByteArray("false"),
         Token(observation.tag.token), figures ? QByteArray::number(figures->open) : QByteArray(),
         figures ? QByteArray::number(figures->newRows) : QByteArray(),
         figures ? QByteArray::number(figures->changedRows) : QByteArray(),
         figures ? QByteArray::number(figures->closedRows) : QByteArray(),
         figures ? Figure(figures->medianFrom) : QByteArray(), figures ? Figure(figures->medianTo) : QByteArray(),
         figures ? Bytes(figures->currency) : QByteArray()});
    if (qstrcmp(PQcmdTuples(inserted.get()), "0") == 0) {
        transaction.Rollback();
        return false;
    }
    QList<QByteArray> items;
    items.reserve(cards.size());
    for (const QString& card : cards) {
        // One string's JSON: the array's brackets taken off.
        const QByteArray one = QJsonDocument(QJsonArray{card}).toJson(QJsonDocument::Compact);
        items.append(one.mid(1, one.size() - 2));
    }
    for (const QByteArray& batch : JsonBatches(items))
        conn.Exec(kUpsertSeenCards, {search, startedAt, batch});
    // Checked last, as for Push. What a stale run saw was there all the same, so its sightings stay;
    // only the run is not the team's complete run, and so does not make the search collected.
    const bool counted = !Fenced(conn, search, observation.tag.token);
    if (!counted)
        conn.Exec("DELETE FROM public.observations WHERE run_id = $1::uuid", {Bytes(observation.tag.runId)});
    transaction.Commit();
    return counted;
}

QList<TTeamTrendRow> TTeamStore::Trend(const QString& search) {
    TPgResult result = m_impl->m_conn.Exec(kSelectTrend, {Bytes(TeamCopy(text::Trim(search)))});
    const PGresult* r = result.get();
    QList<TTeamTrendRow> trend;
    const int count = PQntuples(r);
    trend.reserve(count);
    for (int i = 0; i < count; ++i) {
        trend.append({UtcAt(r, i, 0), IntegerAt(r, i, 1), IntegerAt(r, i, 2), IntegerAt(r, i, 3), IntegerAt(r, i, 4),
                      NumberAt(r, i, 5), NumberAt(r, i, 6), PQgetisnull(r, i, 7) ? QString() : Text(r, i, 7)});
    }
    return trend;
}

QList<TTeamRun> TTeamStore::Runs(const QString& search) {
    const char* const columns = "SELECT run_id::text, search, (extract(epoch FROM start) * 1000)::bigint, "
                                "(extract(epoch FROM \"end\") * 1000)::bigint, rows, new, changed, closed, by "
                                "FROM public.runs ";
    const QByteArray trimmed = TeamCopy(text::Trim(search)).toUtf8();
    TPgResult result =
        trimmed.isEmpty()
            ? m_impl->m_conn.Exec(QByteArray(columns).append("ORDER BY \"end\" DESC, start DESC").constData())
            : m_impl->m_conn.Exec(
                  QByteArray(columns).append("WHERE search = $1 ORDER BY \"end\" DESC, start DESC").constData(),
                  {trimmed});
    const PGresult* r = result.get();
    QList<TTeamRun> runs;
    const int count = PQntuples(r);
    runs.reserve(count);
    for (int i = 0; i < count; ++i) {
        TTeamRun run;
        run.runId = Text(r, i, 0);
        run.search = Text(r, i, 1);
        run.startedAt = UtcAt(r, i, 2);
        run.deliveredAt = UtcAt(r, i, 3);
        run.rows = Text(r, i, 4).toInt();
        run.newRows = Text(r, i, 5).toInt();
        run.changedRows = Text(r, i, 6).toInt();
        run.closedRows = Text(r, i, 7).toInt();
        run.by = Text(r, i, 8);
        runs.append(run);
    }
    return runs;
}

#include "team/TeamSearches.h"

#include "team/PgConnection.h"
#include "team/TeamSchema.h"
#include "team/TeamText.h"
#include "text/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>

using team::TPgConnection;
using team::TPgResult;

namespace {

// Added with the server's time; a search already there keeps who added it and when.
const char* const kAdd = R"sql(
INSERT INTO public.team_searches (search, added_by, added_at) VALUES ($1, $2, now())
ON CONFLICT (search) DO NOTHING
)sql";

// The last complete run is the one the team received last, by the server's clock; its end is the
// delivery of the same run, which carries the same run id. Two received at the same moment: the same
// one every time. The last full run is dated as the team received it, the time the due rule reads.
const char* const kList = R"sql(
SELECT s.search, s.added_by, (extract(epoch FROM s.added_at) * 1000)::bigint,
       (extract(epoch FROM o.start) * 1000)::bigint, (extract(epoch FROM r."end") * 1000)::bigint, o.by,
       CASE WHEN s.held_until > now() THEN s.held_by END,
       $1::integer = 0 OR o.received_at IS NULL OR o.received_at < now() - $1::integer * interval '1 hour',
       (SELECT (extract(epoch FROM max(f.received_at)) * 1000)::bigint FROM public.observations AS f
        WHERE f.search = s.search AND f.full_run)
FROM public.team_searches AS s
LEFT JOIN LATERAL (SELECT run_id, start, by, received_at FROM public.observations
                   WHERE search = s.search ORDER BY received_at DESC, run_id LIMIT 1) AS o ON true
LEFT JOIN public.runs AS r ON r.run_id = o.run_id
ORDER BY s.position
)sql";

// One statement, so that no program can claim between the choice and the claim. The choice locks its
// row and passes over one another program is claiming (SKIP LOCKED); a row another program claimed
// and committed since this statement began is checked again as it is now, and passed over when its
// lease is alive. The lease, the due time and the claim's time are the server's; so is the age of the
// last full run, less the daily timer's slack, so that a timer firing a little earlier on the day the
// full run falls due still makes it.
const char* const kClaimDue = R"sql(
UPDATE public.team_searches AS t
SET held_by = $3, held_until = now() + $4::integer * interval '1 millisecond',
    token = nextval('public.search_claims'), claimed_at = now()
WHERE t.search = (
    SELECT s.search FROM public.team_searches AS s
    WHERE (s.held_until IS NULL OR s.held_until <= now())
      AND s.search NOT IN (SELECT json_array_elements_text($2::json))
      AND ($1::integer = 0
           OR NOT EXISTS (SELECT 1 FROM public.observations AS o
                          WHERE o.search = s.search AND o.received_at >= now() - $1::integer * interval '1 hour'))
    ORDER BY (SELECT max(o.received_at) FROM public.observations AS o WHERE o.search = s.search) ASC NULLS FIRST,
             s.position
    LIMIT 1
    FOR UPDATE OF s SKIP LOCKED)
RETURNING t.search, t.token,
    $5::integer > 0 AND NOT EXISTS (
        SELECT 1 FROM public.observations AS f
        WHERE f.search = t.search AND f.full_run
          AND f.received_at >= now() - ($5::integer * interval '1 day' - $6::integer * interval '1 hour'))
)sql";

// A released claim holds nothing to renew; one whose lease ran out is renewed when its token is still
// the search's, as nobody can have claimed the search since.
const char* const kRenew = R"sql(
UPDATE public.team_searches SET held_until = now() + $3::integer * interval '1 millisecond'
WHERE search = $1 AND token = $2::bigint AND held_by IS NOT NULL
)sql";

const char* const kHolds = R"sql(
SELECT 1 FROM public.team_searches WHERE search = $1 AND token = $2::bigint AND held_until > now()
)sql";

// The token stays: the next claim draws a greater one all the same.
const char* const kRelease = R"sql(
UPDATE public.team_searches SET held_by = NULL, held_until = NULL WHERE search = $1 AND token = $2::bigint
)sql";

// A text parameter; an empty text must not become SQL NULL, which is what a null QByteArray stands for.
QByteArray Bytes(const QString& value) {
    QByteArray bytes = value.toUtf8();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

// A search as the team keeps it, the way runs keep theirs.
QByteArray Search(const QString& search) {
    return Bytes(TeamCopy(text::Trim(search)));
}

QString Text(const PGresult* result, int row, int column) {
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

// Times are read as milliseconds since the epoch: free of the session's time zone and date style.
QDateTime UtcAt(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return {};
    return QDateTime::fromMSecsSinceEpoch(QByteArray(PQgetvalue(result, row, column)).toLongLong(), QTimeZone::utc());
}

bool Changed(const TPgResult& result) {
    return qstrcmp(PQcmdTuples(result.get()), "0") != 0;
}

} // namespace

class TTeamSearches::TImpl {
public:
    TImpl(const QString& conninfo, int waitLimitMs) : m_conn(conninfo, waitLimitMs) {}

    TPgConnection m_conn;
};

std::unique_ptr<TTeamSearches> TTeamSearches::Connect(const QString& conninfo, int waitLimitMs) {
    auto impl = std::make_unique<TImpl>(conninfo, waitLimitMs);
    team::PrepareSchema(impl->m_conn);
    return std::make_unique<TTeamSearches>(TConnectKey{}, std::move(impl));
}

TTeamSearches::TTeamSearches(TConnectKey, std::unique_ptr<TImpl> impl) : m_impl(std::move(impl)) {}

TTeamSearches::~TTeamSearches() = default;

bool TTeamSearches::Add(const QString& search, const QString& by) {
    return Changed(m_impl->m_conn.Exec(kAdd, {Search(search), Bytes(TeamCopy(by))}));
}

bool TTeamSearches::Remove(const QString& search) {
    return Changed(m_impl->m_conn.Exec("DELETE FROM public.team_searches WHERE search = $1", {Search(search)}));
}

QList<TTeamSearch> TTeamSearches::List(int everyHours) {
    const TPgResult result = m_impl->m_conn.Exec(kList, {QByteArray::number(everyHours)});
    const PGresult* r = result.get();
    QList<TTeamSearch> searches;
    const int count = PQntuples(r);
    searches.reserve(count);
    for (int i = 0; i < count; ++i) {
        TTeamSearch search;
        search.search = Text(r, i, 0);
        search.addedBy = Text(r, i, 1);
        search.addedAt = UtcAt(r, i, 2);
        search.lastStart = UtcAt(r, i, 3);
        search.lastEnd = UtcAt(r, i, 4);
        search.lastBy = Text(r, i, 5);
        search.heldBy = Text(r, i, 6);
        search.due = qstrcmp(PQgetvalue(r, i, 7), "t") == 0;
        search.lastFull = UtcAt(r, i, 8);
        searches.append(search);
    }
    return searches;
}

std::optional<TTeamClaim> TTeamSearches::ClaimDue(int everyHours, const QStringList& skip, const QString& by,
                                                  int leaseMs, int fullEveryDays) {
    QJsonArray skipped;
    for (const QString& search : skip)
        skipped.append(TeamCopy(text::Trim(search)));
    const TPgResult result = m_impl->m_conn.Exec(
        kClaimDue, {QByteArray::number(everyHours), QJsonDocument(skipped).toJson(QJsonDocument::Compact),
                    Bytes(TeamCopy(by)), QByteArray::number(leaseMs), QByteArray::number(std::max(fullEveryDays, 0)),
                    QByteArray::number(kFullSlackHours)});
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return TTeamClaim{Text(result.get(), 0, 0), QByteArray(PQgetvalue(result.get(), 0, 1)).toLongLong(),
                      qstrcmp(PQgetvalue(result.get(), 0, 2), "t") == 0};
}

bool TTeamSearches::Renew(const TTeamClaim& claim, int leaseMs) {
    return Changed(m_impl->m_conn.Exec(
        kRenew, {Search(claim.search), QByteArray::number(claim.token), QByteArray::number(leaseMs)}));
}

bool TTeamSearches::Holds(const TTeamClaim& claim) {
    return PQntuples(m_impl->m_conn.Exec(kHolds, {Search(claim.search), QByteArray::number(claim.token)}).get()) > 0;
}

void TTeamSearches::Release(const TTeamClaim& claim) {
    m_impl->m_conn.Exec(kRelease, {Search(claim.search), QByteArray::number(claim.token)});
}

std::optional<int> TTeamSearches::DueHeldLapseMs(int everyHours, const QStringList& skip) {
    // Due by the same rule as kClaimDue's; a lease that has run out holds nothing.
    static const char* const kDueHeldLapse = R"sql(
SELECT ceil(extract(epoch FROM min(s.held_until) - now()) * 1000)::bigint
FROM public.team_searches AS s
WHERE s.held_until > now()
  AND s.search NOT IN (SELECT json_array_elements_text($2::json))
  AND ($1::integer = 0
       OR NOT EXISTS (SELECT 1 FROM public.observations AS o
                      WHERE o.search = s.search AND o.received_at >= now() - $1::integer * interval '1 hour'))
)sql";
    QJsonArray skipped;
    for (const QString& search : skip)
        skipped.append(TeamCopy(text::Trim(search)));
    const TPgResult result = m_impl->m_conn.Exec(
        kDueHeldLapse, {QByteArray::number(everyHours), QJsonDocument(skipped).toJson(QJsonDocument::Compact)});
    if (PQgetisnull(result.get(), 0, 0))
        return std::nullopt;
    return static_cast<int>(std::max<qint64>(0, QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong()));
}

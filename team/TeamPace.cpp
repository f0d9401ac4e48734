#include "team/TeamPace.h"

#include "team/PgConnection.h"
#include "team/TeamSchema.h"

#include <algorithm>

using team::TPgConnection;
using team::TPgResult;

namespace {

// The next slot is the later of the last one's successor, the hold's end and now; the row's lock goes
// with the statement. A next slot or a hold beyond the ahead limit ($3) is none the team set: it goes,
// and the slot comes from what is left. The row is read and locked first, so that what was broken is
// judged on the very row the update changes. The answer is measured from the server's clock at its
// end, as close to the answer's arrival as it gets.
const char* const kTakeSlot = R"sql(
WITH old AS (
    SELECT next_at > clock_timestamp() + $3::bigint * interval '1 millisecond' AS next_broken,
           coalesce(held_until > clock_timestamp() + $3::bigint * interval '1 millisecond', false) AS hold_broken
    FROM public.site_pace WHERE host = $1 FOR UPDATE
)
INSERT INTO public.site_pace AS p (host, next_at) VALUES ($1, clock_timestamp() + $2::integer * interval '1 millisecond')
ON CONFLICT (host) DO UPDATE
    SET next_at = greatest(CASE WHEN (SELECT next_broken FROM old) THEN NULL ELSE p.next_at END,
                           CASE WHEN (SELECT hold_broken FROM old) THEN NULL ELSE p.held_until END,
                           clock_timestamp()) + $2::integer * interval '1 millisecond',
        held_until = CASE WHEN (SELECT hold_broken FROM old) THEN NULL ELSE p.held_until END,
        held_by = CASE WHEN (SELECT hold_broken FROM old) THEN NULL ELSE p.held_by END
RETURNING (extract(epoch FROM p.next_at - clock_timestamp()) * 1000000)::bigint - $2::integer * 1000::bigint,
          (extract(epoch FROM p.held_until - clock_timestamp()) * 1000000)::bigint,
          (extract(epoch FROM p.held_until) * 1000000)::bigint, p.held_by,
          (extract(epoch FROM p.next_at) * 1000000)::bigint - $2::integer * 1000::bigint,
          coalesce((SELECT next_broken OR hold_broken FROM old), false)
)sql";

// A hold beyond the ahead limit ($2) is no hold: the next slot drops it.
const char* const kHeld = R"sql(
SELECT (extract(epoch FROM held_until - clock_timestamp()) * 1000000)::bigint,
       (extract(epoch FROM held_until) * 1000000)::bigint, held_by
FROM public.site_pace WHERE host = $1 AND held_until <= clock_timestamp() + $2::bigint * interval '1 millisecond'
)sql";

const char* const kHold = R"sql(
INSERT INTO public.site_pace AS p (host, next_at, held_until, held_by)
VALUES ($1, clock_timestamp(),
        clock_timestamp() + make_interval(secs => least($2::double precision, $4::bigint / 1000.0::double precision)), $3)
ON CONFLICT (host) DO UPDATE
    SET held_until = excluded.held_until, held_by = excluded.held_by
    WHERE p.held_until IS NULL OR p.held_until < excluded.held_until
       OR p.held_until > clock_timestamp() + $4::bigint * interval '1 millisecond'
)sql";

// A text parameter; an empty one must not become SQL NULL.
QByteArray Bytes(const QString& value) {
    QByteArray bytes = value.toUtf8();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

qint64 Number(const PGresult* result, int column) {
    return PQgetisnull(result, 0, column) ? 0 : QByteArray(PQgetvalue(result, 0, column)).toLongLong();
}

// The hold in the columns from `first` on: time left, end, who.
TTeamHold HoldAt(const PGresult* result, int first) {
    TTeamHold hold;
    if (PQntuples(result) == 0 || PQgetisnull(result, 0, first))
        return hold;
    hold.leftUs = std::max<qint64>(0, Number(result, first));
    hold.untilUs = Number(result, first + 1);
    hold.by = QString::fromUtf8(PQgetvalue(result, 0, first + 2));
    return hold;
}

} // namespace

class TTeamPace::TImpl {
public:
    TImpl(const QString& conninfo, int waitLimitMs) : m_conn(conninfo, waitLimitMs) {}

    TPgConnection m_conn;
    qint64 m_aheadLimitMs = kAheadLimitMs;
};

TTeamPace::TTeamPace(TConnectKey, std::unique_ptr<TImpl> impl) : m_impl(std::move(impl)) {}

TTeamPace::~TTeamPace() = default;

std::unique_ptr<TTeamPace> TTeamPace::Connect(const QString& conninfo, int waitLimitMs) {
    auto impl = std::make_unique<TImpl>(conninfo, waitLimitMs);
    // Once for the connection: a check at every slot would cost more than the slot.
    team::PrepareSchema(impl->m_conn);
    return std::make_unique<TTeamPace>(TConnectKey{}, std::move(impl));
}

void TTeamPace::LimitWaits(int ms) {
    m_impl->m_conn.SetWaitLimit(ms);
}

void TTeamPace::LimitAhead(qint64 ms) {
    m_impl->m_aheadLimitMs = ms;
}

TTeamSlot TTeamPace::Take(const QString& host, int intervalMs) {
    const TPgResult result = m_impl->m_conn.Exec(
        kTakeSlot, {Bytes(host), QByteArray::number(intervalMs), QByteArray::number(m_impl->m_aheadLimitMs)});
    TTeamSlot slot;
    slot.waitUs = std::max<qint64>(0, Number(result.get(), 0));
    slot.hold = HoldAt(result.get(), 1);
    slot.atUs = Number(result.get(), 4);
    slot.repaired = PQgetvalue(result.get(), 0, 5)[0] == 't';
    return slot;
}

TTeamHold TTeamPace::Held(const QString& host) {
    const TPgResult result = m_impl->m_conn.Exec(kHeld, {Bytes(host), QByteArray::number(m_impl->m_aheadLimitMs)});
    return HoldAt(result.get(), 0);
}

void TTeamPace::Hold(const QString& host, double seconds, const QString& by) {
    m_impl->m_conn.Exec(kHold, {Bytes(host), QByteArray::number(seconds, 'f', 3), Bytes(by),
                                QByteArray::number(m_impl->m_aheadLimitMs)});
}

#include "team/TeamSchema.h"

#include "team/PgConnection.h"
#include "team/PgTransaction.h"

#include <iterator>

namespace team {

namespace {

// Taken around making or upgrading the tables, so that two first users at once take turns: "velmora!"
// in ASCII, a key no other program is likely to pick.
constexpr const char* kSchemaLockKey = "8531344286400274721";

// The first program's tables, exactly as it made them: every database starts here.
const char* const kVersion1 = R"sql(
CREATE TABLE public.vacancies (
    search text NOT NULL,
    card_url text NOT NULL,
    title text NOT NULL,
    company text NOT NULL,
    duties text NOT NULL,
    salary text NOT NULL,
    contact text NOT NULL,
    phone text NOT NULL,
    email text NOT NULL,
    first_delivered timestamptz NOT NULL,
    last_delivered timestamptz NOT NULL,
    first_by text NOT NULL,
    last_by text NOT NULL,
    PRIMARY KEY (search, card_url)
);
CREATE TABLE public.runs (
    run_id uuid PRIMARY KEY,
    search text NOT NULL,
    start timestamptz,
    "end" timestamptz,
    rows integer NOT NULL,
    new integer NOT NULL,
    changed integer NOT NULL,
    by text NOT NULL
);
CREATE INDEX runs_search_end ON public.runs (search, "end");
CREATE TABLE public.velmora_schema (version integer NOT NULL);
INSERT INTO public.velmora_schema (version) VALUES (1);
)sql";

// The team's complete runs: what each saw, to judge which cards have left the site. They stay out
// of `runs`, which lists deliveries only. Per card, the start of the latest complete run that saw it:
// every complete run rewrites each of its cards' rows, so half of each page is left free for the new
// versions to stay on their page without touching the index (about twice as fast).
const char* const kVersion2 = R"sql(
CREATE TABLE public.observations (
    run_id uuid PRIMARY KEY,
    search text NOT NULL,
    start timestamptz NOT NULL,
    by text NOT NULL,
    links integer NOT NULL
);
CREATE INDEX observations_search_start ON public.observations (search, start);
CREATE TABLE public.seen_cards (
    search text NOT NULL,
    card_url text NOT NULL,
    last_seen timestamptz NOT NULL,
    PRIMARY KEY (search, card_url)
) WITH (fillfactor = 50);
ALTER TABLE public.runs ADD COLUMN closed integer NOT NULL DEFAULT 0;
UPDATE public.velmora_schema SET version = 2;
)sql";

// The team's one pace at each site's host: the programs behind one office address share the site's
// request a second. `next_at` is the earliest moment the next slot may be given, by the server's clock;
// `held_until` the end of the wait the site asked one of them for, and `held_by` the run that asked, so
// that the others can tell a hold they did not see.
const char* const kVersion3 = R"sql(
CREATE TABLE public.site_pace (
    host text PRIMARY KEY,
    next_at timestamptz NOT NULL,
    held_until timestamptz,
    held_by text
);
UPDATE public.velmora_schema SET version = 3;
)sql";

// The team's list of searches and who runs each now. A search is kept as the runs keep theirs, so that
// it meets its complete runs in `observations`. `held_by` holds the search until `held_until`, by the
// server's clock; `token` is the claim's number from `search_claims`, which every claim of any search
// draws anew, so that a holder whose number is no longer the search's knows it has lost it. `position`
// keeps the order they were added in, whatever the clock.
const char* const kVersion4 = R"sql(
CREATE SEQUENCE public.search_claims;
CREATE TABLE public.team_searches (
    search text PRIMARY KEY,
    position bigint GENERATED ALWAYS AS IDENTITY,
    added_by text NOT NULL,
    added_at timestamptz NOT NULL,
    held_by text,
    held_until timestamptz,
    token bigint
);
UPDATE public.velmora_schema SET version = 4;
)sql";

// The server's clock judges what is due, never a desktop's: `received_at` is the server's time a run
// or a complete run reached the team, or the time its search was claimed for a run of the team's list,
// so that the daily rhythm does not drift by how long a run took. `claimed_at` is that claim's time.
// `full_run` marks a complete run that asked for every card, the only kind that sees a changed card.
// Older rows take the time they carry, and no time of theirs stays ahead of the server's: a desktop
// whose clock was years ahead would otherwise keep its values and sightings for good. Each statement
// can be taken again over tables that have it already.
const char* const kVersion5 = R"sql(
ALTER TABLE public.runs ADD COLUMN IF NOT EXISTS received_at timestamptz;
UPDATE public.runs SET start = least(start, now()), "end" = least("end", now()) WHERE start > now() OR "end" > now();
UPDATE public.runs SET received_at = least(coalesce("end", start, now()), now()) WHERE received_at IS NULL;
ALTER TABLE public.runs ALTER COLUMN received_at SET NOT NULL;
ALTER TABLE public.observations ADD COLUMN IF NOT EXISTS received_at timestamptz,
    ADD COLUMN IF NOT EXISTS full_run boolean NOT NULL DEFAULT false;
UPDATE public.observations SET start = least(start, now()) WHERE start > now();
UPDATE public.observations SET received_at = start WHERE received_at IS NULL;
ALTER TABLE public.observations ALTER COLUMN received_at SET NOT NULL;
CREATE INDEX IF NOT EXISTS observations_search_received ON public.observations (search, received_at);
UPDATE public.seen_cards SET last_seen = now() WHERE last_seen > now();
UPDATE public.vacancies SET first_delivered = least(first_delivered, now()), last_delivered = now()
WHERE last_delivered > now();
ALTER TABLE public.team_searches ADD COLUMN IF NOT EXISTS claimed_at timestamptz;
UPDATE public.velmora_schema SET version = 5;
)sql";

// A complete run's figures for the search's trend: the cards it saw on the site, what of its rows was
// new, changed and reported closed, and the medians of its salaries in the currency most of them have.
// A run recorded before them keeps them empty, and its trend falls back on its delivery in `runs`. Each
// statement can be taken again over tables that have it already.
const char* const kVersion6 = R"sql(
ALTER TABLE public.observations ADD COLUMN IF NOT EXISTS open_rows integer,
    ADD COLUMN IF NOT EXISTS new_rows integer,
    ADD COLUMN IF NOT EXISTS changed_rows integer,
    ADD COLUMN IF NOT EXISTS closed_rows integer,
    ADD COLUMN IF NOT EXISTS median_from double precision,
    ADD COLUMN IF NOT EXISTS median_to double precision,
    ADD COLUMN IF NOT EXISTS currency text;
UPDATE public.velmora_schema SET version = 6;
)sql";

// Step N takes the tables from version N to N + 1, and sets the version it made. A new version adds
// its step at the end; a step that has shipped never changes, since databases were made by it.
const char* const kUpgradeSteps[] = {kVersion1, kVersion2, kVersion3, kVersion4, kVersion5, kVersion6};
static_assert(std::size(kUpgradeSteps) == kSchemaVersion);

} // namespace

namespace {

// The version the tables are at now, as the statement sees them; 0 before the first. Read from the
// catalog itself, not through to_regclass(): after a wait for the lock, the session's cache may still
// say "no such table" about one a colleague has made meanwhile.
int SchemaVersion(TPgConnection& conn) {
    TPgResult exists = conn.Exec("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class AS c JOIN pg_catalog.pg_namespace "
                                 "AS n ON n.oid = c.relnamespace WHERE n.nspname = 'public' AND c.relname = "
                                 "'velmora_schema')");
    if (qstrcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0)
        return 0;
    TPgResult found = conn.Exec("SELECT max(version) FROM public.velmora_schema");
    return QByteArray(PQgetvalue(found.get(), 0, 0)).toInt();
}

void RefuseNewer(TPgConnection& conn, int version) {
    if (version > kSchemaVersion) {
        conn.Fail(QStringLiteral("общая база создана более новой версией программы (версия схемы %1, эта программа "
                                 "знает %2), обновите программу")
                      .arg(version)
                      .arg(kSchemaVersion));
    }
}

} // namespace

void PrepareSchema(TPgConnection& conn) {
    // Every connection of every program comes here: the usual answer, tables already current, is read
    // without the lock, so that a program stopped while it holds the lock cannot hold the others' start.
    int version = SchemaVersion(conn);
    RefuseNewer(conn, version);
    if (version == kSchemaVersion)
        return;
    TPgTransaction transaction(conn);
    conn.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLockKey});
    // Whoever held the lock before has finished: what the tables are now is what they stay.
    version = SchemaVersion(conn);
    RefuseNewer(conn, version);
    for (int step = version; step < kSchemaVersion; ++step)
        conn.Exec(kUpgradeSteps[step]);
    transaction.Commit();
}

} // namespace team

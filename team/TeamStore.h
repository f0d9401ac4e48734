#pragma once

#include "journal/JournalTypes.h"
#include "site/VacancyRow.h"
#include "team/TeamError.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// One delivered run as the team's table keeps it: no file path, who delivered it instead.
struct TTeamRun {
    QString runId;
    QString search;
    QDateTime startedAt;   // UTC
    QDateTime deliveredAt; // UTC
    qint32 rows = 0;
    qint32 newRows = 0;
    qint32 changedRows = 0;
    QString by;

    bool operator==(const TTeamRun&) const = default;
};

// The team's record of one search: each card address delivered by anyone, with the values last
// delivered as the team keeps them (see TeamCopy).
using TTeamCards = QHash<QString, VacancyRow>;

// A connection to the team's PostgreSQL database (libpq), with its tables in the database's default
// schema. No call waits more than kMaxWaitMs for the server: the connection is given up instead.
//
// Schema: made at first use, upgraded from an older version, each in one transaction under an
// advisory lock, so that two first users at once cannot collide; a newer version is refused.
//
// Failures: every method throws ETeamError; a failed push changes nothing in the database.
// Threads: one thread at a time.
class TTeamStore {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kMaxWaitMs = 15000;

    // Connects with a libpq connection string (key=value words or a postgresql:// URI), with the
    // program's own time limits laid over it, and makes sure the schema is there.
    static std::unique_ptr<TTeamStore> Connect(const QString& conninfo);

    ~TTeamStore();
    TTeamStore(const TTeamStore&) = delete;
    TTeamStore& operator=(const TTeamStore&) = delete;

    // The team's record of `search` (a list address trimmed at both ends). One read.
    TTeamCards Cards(const QString& search);

    // One delivery, in one transaction of batched statements: new cards are inserted, a card the
    // delivery holds twice counts once with its last occurrence's values, and a known card takes the
    // values and last_* only when this delivery is newer than what is stored (first_* only when it is
    // older), so that a late push never moves a card backwards. The run goes into `runs`. False when
    // the run id was there already: then nothing changes.
    bool Push(const TTeamDelivery& delivery);

    // The team's delivered runs, newest delivery first; an empty `search` gives every search's.
    QList<TTeamRun> Runs(const QString& search = {});

private:
    class TImpl;
    struct TConnectKey {
        explicit TConnectKey() = default;
    };

public:
    TTeamStore(TConnectKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> m_impl;
};

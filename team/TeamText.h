#pragma once

#include "results/RowStatus.h"
#include "site/VacancyRow.h"
#include "team/TeamStore.h"

#include <QList>
#include <QString>

// PostgreSQL text can hold neither a NUL nor a lone surrogate. The team's copy of a value drops every
// NUL and turns every lone surrogate into U+FFFD; everything else is kept as collected. The local
// journal and the result files keep the value whole.
QString TeamCopy(const QString& value);
VacancyRow TeamCopy(const VacancyRow& row);

// Each row's status against the team's record of its search, by the same rule as the journal's: a
// card never delivered is new, one whose seven values other than its address differ (compared as the
// team keeps them) has changed. Rows repeated in the list get the same status.
QList<TRowStatus> TeamStatusesOf(const TTeamCards& cards, const QList<VacancyRow>& rows);

#pragma once

#include "results/RowStatus.h"
#include "site/VacancyRow.h"
#include "team/TeamStore.h"

#include <QList>
#include <QString>
#include <QStringList>

// PostgreSQL text can hold neither a NUL nor a lone surrogate. The team's copy of a value drops every
// NUL and turns every lone surrogate into U+FFFD; everything else is kept as collected. The local
// journal and the result files keep the value whole.
QString TeamCopy(const QString& value);
VacancyRow TeamCopy(const VacancyRow& row);

// Each row's status against the team's record of its search, by the same rule as the journal's: a
// card never delivered is new, one whose seven values other than its address differ (compared as the
// team keeps them) has changed. Rows repeated in the list get the same status.
QList<TRowStatus> TeamStatusesOf(const TTeamCards& cards, const QList<VacancyRow>& rows);

// A text the team database holds, as one field of a line the command line prints: every control
// character (C0, DEL, C1) shown escaped, \t and \n as such, the rest of C0 and DEL as \xHH, C1 as
// \uHHHH, and a backslash doubled, so that a colleague's text can neither break a line into two, add a
// field, nor reach the terminal as a command. Everything else is kept.
QString TeamTextShown(const QString& text);

// Whether `address` may be one of the team's searches, which run unattended on every member's desktop:
// an https address on one of `hosts` (compared without case), with no user name, no control character
// and no blank in it.
bool IsTeamSearchAddress(const QString& address, const QStringList& hosts);

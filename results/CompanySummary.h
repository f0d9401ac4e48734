#pragma once

#include "results/RowStatus.h"
#include "results/XlsxFile.h"
#include "site/VacancyRow.h"

#include <QDateTime>
#include <QList>

// A card of the search still open as far as the record knows: its last delivered values and when it
// was first delivered.
struct TOpenVacancy {
    VacancyRow row;
    QDateTime firstDelivered;

    bool operator==(const TOpenVacancy&) const = default;
};

// The "Компании" rows of a search: one per company of `open` (joined by the run's `rows`, whose values
// are the newest, a card not yet in `open` counting as first delivered at `runAt`), sorted by open
// vacancies, most first, then by name. The run's `statuses`, in the order of `rows`, tell what is new and
// changed. Pure; any thread.
QList<TXlsxCompanyRow> SummariseCompanies(const QList<TOpenVacancy>& open, const QList<VacancyRow>& rows,
                                          const QList<TRowStatus>& statuses, const QDateTime& runAt);

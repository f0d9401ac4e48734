#pragma once

#include <QString>
#include <QStringList>

// The list page up to the block of similar vacancies (the whole page when it has none), so that
// cards the site merely suggests are not collected.
QString CutBeforeSimilarVacancies(const QString& page);

// The card link of every vacancy item, in page order, duplicates and empty links included. A link
// loses everything from its first "?"; one that begins with "/" (also "//") gets "https://" and
// `hostname` in front; any other link is kept as it is.
QStringList HarvestCardLinks(const QString& page, const QString& hostname);

// The address of the next list page exactly as written in the page (character references such as
// &amp; stay), or empty when there is none.
QString NextPageLink(const QString& page);

// The number of vacancies the site reports for the search; 0 when it is missing, not a decimal
// whole number or outside the 32-bit range.
qint32 VacancyCount(const QString& page);

#pragma once

#include <QString>

// One vacancy card as one row of the result, in the result file's column order. `Site` holds the
// e-mail address.
struct VacancyRow {
    QString CardUrl;
    QString VacName;
    QString FirmName;
    QString Duty;
    QString Salary;
    QString FIO;
    QString Phone;
    QString Site;

    bool operator==(const VacancyRow&) const = default;
};

// False when the card page lacks the contacts heading; the caller logs
// "На странице вакансии нет контактов" then and extracts the card all the same.
bool HasContactsHeading(const QString& page);

// The eight values of one card page. Missing markers give empty values, never an error, so every
// fetched card yields exactly one row.
VacancyRow ExtractCard(const QString& cardUrl, const QString& page);

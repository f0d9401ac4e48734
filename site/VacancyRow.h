#pragma once

#include <QString>

// One vacancy card as one row of the result, in the result file's column order. `Site` holds the
// e-mail address. The journal and the result files keep rows without knowing how a card page is read.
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

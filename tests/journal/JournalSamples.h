#pragma once

#include "journal/Journal.h"
#include "site/VacancyRow.h"

#include <QString>

// Rows and positions that the journal tests and their child process agree on, so that the parent
// can tell exactly which cards a killed child had committed.
namespace journal_samples {

inline const QString kAddress = QStringLiteral("https://velmora.example/search/?q=%D0%B2%D0%BE%D0%B4&page=1");

inline VacancyRow NumberedRow(int k) {
    const QString n = QString::number(k);
    return {QStringLiteral("https://velmora.example/vacancy/") + n + u'/',
            QStringLiteral("Водитель \"категории C\" №") + n,
            QStringLiteral("ООО «Север»; склад ") + n,
            QStringLiteral("Погрузка;\r\nразгрузка\n\"сменами\"\r") + n,
            QStringLiteral("от 60 000 руб."),
            QStringLiteral("Мария 😀 ") + n,
            QStringLiteral("+7 900 000-00-") + n,
            QStringLiteral("hr") + n + QStringLiteral("@example.ru")};
}

inline TCrawlPosition PositionAfter(int k) {
    return {QStringLiteral("https://velmora.example/search/?q=x&page=2"), k + 1, 20, 57};
}

inline QString NumberedLogLine(int k) {
    return QStringLiteral("12.12.2026 19:00:%1: Загружаем вакансию: https://velmora.example/vacancy/%1/").arg(k);
}

} // namespace journal_samples

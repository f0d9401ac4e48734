#pragma once

// The standard run, which the engine and the command line must make alike: two list pages, the first
// with a similar vacancy beside its two cards and a cookie the site wants back; a card that answers,
// one that fails once with 503 and then answers, and one that is never found. What it must write and
// log is written out here once, so that an expectation never comes from the code under test.
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A card with every value, the duties starting with "=" and the salary with a non-breaking space.
inline TCardPage FullCard(const QString& title, const QString& phone) {
    TCardPage card;
    card.title = title;
    card.company = QStringLiteral("ООО Завод");
    card.salary = QStringLiteral("от 40&nbsp;000 руб.");
    card.duties = QStringLiteral("=Работа на станках");
    card.contact = TContactPerson{QStringLiteral("Анна"), phone, QStringLiteral("a@b.ru")};
    return card;
}

struct TStandardRun {
    QByteArray firstTarget = "/vacancy/?query=turner";
    QByteArray secondTarget = "/vacancy/?query=turner&amp;page=2";
    // The first list page's body as it was served.
    QByteArray firstPage;
};

inline TStandardRun ServeStandardRun(TFixtureSite& site) {
    TStandardRun run;
    TListPage first;
    first.vacancyCount = QStringLiteral("3");
    first.items = {{site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Токарь")},
                   {site.Url(QStringLiteral("/vacancy/2/")), QStringLiteral("Сварщик")}};
    first.similar = {{site.Url(QStringLiteral("/vacancy/999/")), QStringLiteral("Похожая")}};
    first.nextHref = site.Url(QString::fromLatin1(run.secondTarget));
    run.firstPage = ListPageHtml(first);
    site.Serve(run.firstTarget, OkResponse(run.firstPage, {"Set-Cookie: sid=s1; path=/"}));
    TListPage second;
    second.vacancyCount = QStringLiteral("3");
    second.items = {{site.Url(QStringLiteral("/vacancy/3/")), QStringLiteral("Пекарь")}};
    site.Serve(run.secondTarget, OkResponse(ListPageHtml(second)));
    site.Serve("/vacancy/1/", OkResponse(CardPageHtml(FullCard(QStringLiteral("Токарь"), QStringLiteral("+7 900 1")))));
    site.FaultsThen("/vacancy/2/", {StatusResponse("HTTP/1.1 503 Service Unavailable")},
                    OkResponse(CardPageHtml(FullCard(QStringLiteral("Сварщик"), QStringLiteral("8 800")))));
    site.Serve("/vacancy/3/", StatusResponse("HTTP/1.1 404 Not Found"));
    return run;
}

// The result file's text: the header and the two cards that answered, in their order.
inline QString StandardRunCsv(const TFixtureSite& site) {
    const QString row =
        QStringLiteral("\"%1\";\"%2\";\"ООО Завод\";\"'=Работа на станках\";\"от 40 000 руб.\";\"Анна\";"
                       "\"'%3\";\"a@b.ru\"\r\n");
    return QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";\"Долж. обязанности\";"
                          "\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n") +
           row.arg(site.Url(QStringLiteral("/vacancy/1/")), QStringLiteral("Токарь"), QStringLiteral("+79001")) +
           row.arg(site.Url(QStringLiteral("/vacancy/2/")), QStringLiteral("Сварщик"), QStringLiteral("8800"));
}

// The log's lines without their time stamps and with the run time masked (WithRunTimeMasked), for the
// result file `csvName`; `opens`: the front end opens the result, and a line says so.
inline QStringList StandardRunLog(const TFixtureSite& site, const TStandardRun& run, const QString& csvName,
                                  bool opens) {
    const QString listLine = QStringLiteral(": Загружаем страницу списка: ");
    const QString cardLine = QStringLiteral(": Загружаем вакансию: ");
    QStringList expected = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        listLine + site.Url(QString::fromLatin1(run.firstTarget)),
        QStringLiteral(": Найдено вакансий: 3"),
        cardLine + site.Url(QStringLiteral("/vacancy/1/")),
        cardLine + site.Url(QStringLiteral("/vacancy/2/")),
        QStringLiteral(": Ошибка: ERROR_Service Unavailable"),
        QStringLiteral(": Включаем паузу на 30 секунд"),
        QStringLiteral(": Отключаем паузу, продолжаем работу"),
        listLine + site.Url(QString::fromLatin1(run.secondTarget)),
        cardLine + site.Url(QStringLiteral("/vacancy/3/")),
    };
    for (int i = 0; i < 5; ++i)
        expected.append(QStringLiteral(": Ошибка: ERROR_Not Found")); // asked again at once, no pause
    expected.append(QStringLiteral(": Сбор данных завершен"));
    expected += ExportLines(csvName, opens);
    expected += {ExpectedSummary(2, 0, 0, 1), QStringLiteral(": Работа завершена")};
    return expected;
}

} // namespace testsupport

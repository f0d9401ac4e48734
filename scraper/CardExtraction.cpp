#include "scraper/CardExtraction.h"

#include "text/HtmlText.h"
#include "text/ParseBetween.h"
#include "text/TextRules.h"

namespace {

QString CleanAndTrim(const QString& fragment) {
    return text::Trim(CleanHtmlText(fragment));
}

} // namespace

bool HasContactsHeading(const QString& page) {
    return text::IndexOf(page, QStringLiteral("<h2>Контакты</h2>")) >= 0;
}

VacancyRow ExtractCard(const QString& cardUrl, const QString& page) {
    VacancyRow row;
    row.CardUrl = cardUrl;

    row.VacName = CleanAndTrim(ParseBetween(page, QStringLiteral("<h1"), QStringLiteral(">"), QStringLiteral("</")));
    row.VacName = text::ReplaceAll(row.VacName, QStringLiteral("\""), QString());

    // The name is a string of the page's embedded data, where a quote stands escaped as \".
    row.FirmName = CleanAndTrim(
        ParseBetween(page, QStringLiteral("company:{id:"), QStringLiteral("name:\""), QStringLiteral("\",")));
    row.FirmName = text::ReplaceAll(row.FirmName, QStringLiteral("\\"), QString());
    row.FirmName = text::ReplaceAll(row.FirmName, QStringLiteral("\""), QStringLiteral("'"));

    row.Salary = CleanAndTrim(
        ParseBetween(page, QStringLiteral("<h3 itemprop=\"baseSalary\">"), QString(), QStringLiteral("</")));

    row.Duty =
        CleanAndTrim(ParseBetween(page, QStringLiteral("short_description:\""), QString(), QStringLiteral("\"")));
    row.Duty = text::ReplaceAll(row.Duty, QStringLiteral("\\u002F"), QStringLiteral("/"));

    // The contact values are looked for only inside the contact object, so a name or e-mail of
    // another object further down the page is never taken for the contact's.
    const QString contact = ParseBetween(page, QStringLiteral("contact_person:{"), QString(), QStringLiteral("}"));
    row.FIO = ParseBetween(contact, QStringLiteral("name:\""), QString(), QStringLiteral("\""));
    row.Phone = text::ReplaceAll(
        ParseBetween(contact, QStringLiteral("number_international:\""), QString(), QStringLiteral("\"")),
        QStringLiteral(" "), QString());
    row.Site = ParseBetween(contact, QStringLiteral("email:\""), QString(), QStringLiteral("\""));
    return row;
}

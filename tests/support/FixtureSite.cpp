/*
 * Builds the fixture site's pages and raw HTTP answers, and routes them on the test server.
 * ListPageHtml and CardPageHtml write UTF-8 bodies; OkResponse, StatusResponse and
 * RedirectResponse wrap a body into a whole response; Respond turns those bytes into a route
 * handler. Serve installs a list of handlers on one target and steps through it, one per request,
 * holding on the last. ServeSearch puts these together for a paged search, and Targets and
 * HeaderValues let a test look at what the client sent.
 */
#include "support/FixtureSite.h"

#include <atomic>
#include <memory>

namespace testsupport {
namespace {

// Both values go in as written, without escaping, so character references and markup in them reach
// the page as the site would have them. The two-argument arg fills %1 and %2 in one pass, so a
// percent sign inside the href is never expanded again.
QString ItemHtml(const TListItem& item) {
    return QStringLiteral("<div class=\"vacancy-card\" itemscope itemtype=\"http://schema.org/JobPosting\">\n"
                          "<h3 class=\"vacancy-card__title\"><a href=\"%1\" itemprop=\"url\">%2</a></h3>\n"
                          "<div class=\"vacancy-card__info\">Полная занятость, опыт от 1 года</div>\n"
                          "</div>\n")
        .arg(item.href, item.title);
}

} // namespace

QByteArray ListPageHtml(const TListPage& page) {
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
                                  "<title>Вакансии</title></head><body>\n");
    // An empty count leaves the whole count element out, so a test can give a page that states no
    // total.
    if (!page.vacancyCount.isEmpty())
        html += QStringLiteral("<div class=\"vacancy-search-form-smart\"><span "
                               "class=\"vacancy-search-form-smart__vacancy-text\">%1 вакансий</span></div>\n")
                    .arg(page.vacancyCount);
    html += QStringLiteral("<div class=\"vacancy-list\">\n");
    for (const TListItem& item : page.items)
        html += ItemHtml(item);
    html += QStringLiteral("</div>\n");
    // The similar block sits after the search's own list and before the paging link, and its
    // heading appears only with at least one similar item.
    if (!page.similar.isEmpty()) {
        html += QStringLiteral("<h2>Похожие вакансии</h2>\n<div class=\"vacancy-list vacancy-list_similar\">\n");
        for (const TListItem& item : page.similar)
            html += ItemHtml(item);
        html += QStringLiteral("</div>\n");
    }
    // The last page gives an empty nextHref and so has no next link.
    if (!page.nextHref.isEmpty())
        html += QStringLiteral("<div class=\"paging\"><a class=\"paging__next\" rel=\"next\" href=\"%1\">Дальше</a>"
                               "</div>\n")
                    .arg(page.nextHref);
    html += QStringLiteral("</body></html>\n");
    // UTF-8 here matches the page's meta charset and the Content-Type that OkResponse sends.
    return html.toUtf8();
}

const QList<TSiteSalary>& SiteSalaries() {
    // Built once on the first call and returned by reference. Each row pairs the site's text with
    // the numbers it states, e.g. "от 100 тыс. &#8376;" gives from 100000, no upper bound,
    // currency KZT. The last three rows state nothing, not even the sum in "45 000 руб. + премия".
    static const QList<TSiteSalary> salaries{
        {"от 80&nbsp;000 до 120&nbsp;000 <span>руб.</span>", 80000, 120000, "RUB", {}, {}},
        {"30&nbsp;000 &ndash; 40&nbsp;000 &#8381; на руки", 30000, 40000, "RUB", {}, "на руки"},
        {"до 150&nbsp;000 &#8381; до вычета налогов", {}, 150000, "RUB", {}, "до вычета"},
        {"от 2&nbsp;500 руб. за смену", 2500, {}, "RUB", "смена", {}},
        {"3&nbsp;000&mdash;4&nbsp;000 USD в месяц", 3000, 4000, "USD", "месяц", {}},
        {"от 100 тыс. &#8376;", 100000, {}, "KZT", {}, {}},
        {"1&nbsp;500 &#8364; в месяц", 1500, 1500, "EUR", "месяц", {}},
        {"400 руб. в час", 400, 400, "RUB", "час", {}},
        {"договорная", {}, {}, {}, {}, {}},
        {"по договорённости", {}, {}, {}, {}, {}},
        {"45&nbsp;000 руб. + премия до 10&nbsp;000", {}, {}, {}, {}, {}},
    };
    return salaries;
}

// HTML parts go into elements; data parts go into the script's object literal. That object always
// opens with id:1 and closes with published:true, so each optional key is written with a leading
// comma, and a nullopt leaves its key out entirely.
QByteArray CardPageHtml(const TCardPage& card) {
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
                                  "<title>Вакансия</title></head><body>\n<div class=\"vacancy-card\">\n");
    if (card.title)
        html += QStringLiteral("<h1 class=\"vacancy-card__title\" itemprop=\"title\">%1</h1>\n").arg(*card.title);
    if (card.salary)
        html += QStringLiteral("<h3 itemprop=\"baseSalary\">%1</h3>\n").arg(*card.salary);
    html += QStringLiteral("<div class=\"vacancy-card__description\">Работа в дружном коллективе.</div>\n");
    // The contacts heading is independent of the contact data, so a card can have either one
    // without the other.
    if (card.contactsHeading)
        html += QStringLiteral("<h2>Контакты</h2>\n<div class=\"vacancy-card__contacts\">Показать телефон</div>\n");
    html += QStringLiteral("</div>\n<script>window.__INITIAL_STATE__={vacancy:{id:1");
    if (card.company)
        html += QStringLiteral(",company:{id:501,name:\"%1\",url:\"/company/501/\"}").arg(*card.company);
    if (card.duties)
        html += QStringLiteral(",short_description:\"%1\"").arg(*card.duties);
    if (card.contact)
        html += QStringLiteral(",contact_person:{name:\"%1\",number_international:\"%2\",email:\"%3\"}")
                    .arg(card.contact->name, card.contact->phone, card.contact->email);
    html += QStringLiteral(",published:true}};</script>\n</body></html>\n");
    return html.toUtf8();
}

QByteArray OkResponse(const QByteArray& body, const QList<QByteArray>& headers) {
    // The content type comes first and the caller's headers follow it.
    QList<QByteArray> all{"Content-Type: text/html; charset=utf-8"};
    all += headers;
    return MakeResponse("HTTP/1.1 200 OK", body, all);
}

QByteArray StatusResponse(const QByteArray& statusLine, const QList<QByteArray>& headers) {
    return MakeResponse(statusLine, "<html><body>" + statusLine + "</body></html>", headers);
}

// Location is appended after the caller's headers.
QByteArray RedirectResponse(const QByteArray& location, const QList<QByteArray>& headers) {
    QList<QByteArray> all = headers;
    all.append("Location: " + location);
    return MakeResponse("HTTP/1.1 302 Found", "<html><body>Moved</body></html>", all);
}

TTestHandler Respond(const QByteArray& raw) {
    // The bytes are captured by value, so every call of the handler writes the same response.
    return [raw](TTestConnection& c) { c.Write(raw); };
}

// Lines are split at LF and a trailing CR is dropped, so CRLF and bare LF requests both work. Only
// the part before the first colon is compared, and the value is trimmed: "Cookie: a=1\r" asked for
// as "cookie" gives "a=1". Lines without a colon are skipped.
QList<QByteArray> HeaderValues(const QByteArray& rawRequest, const QByteArray& name) {
    QList<QByteArray> values;
    const QList<QByteArray> lines = rawRequest.split('\n');
    // The request line is no header.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

TFixtureSite::TFixtureSite() : TFixtureSite(TTestServer::TOptions{true, true}) {}

TFixtureSite::TFixtureSite(TTestServer::TOptions options) : m_server(options) {}

QString TFixtureSite::Url(const QString& pathAndQuery) const {
    return m_server.Url(pathAndQuery);
}

void TFixtureSite::Serve(const QByteArray& target, const QList<TTestHandler>& answers) {
    // An empty list returns before Route is called, so nothing is installed for the target.
    if (answers.isEmpty())
        return;
    // The counter is held by a shared pointer, so every copy of the handler steps through one
    // sequence; fetch_add gives each call its own index.
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    m_server.Route(target, [answers, next](TTestConnection& c) {
        // The index is capped at the last answer. With three answers, requests one to three get
        // answers 0, 1 and 2, and every later request gets answer 2.
        const qsizetype i = std::min(next->fetch_add(1), answers.size() - 1);
        answers.at(i)(c);
    });
}

void TFixtureSite::Serve(const QByteArray& target, const QByteArray& rawResponse) {
    Serve(target, QList<TTestHandler>{Respond(rawResponse)});
}

void TFixtureSite::FaultsThen(const QByteArray& target, const QList<QByteArray>& faults, const QByteArray& normal) {
    // With no faults, this serves only the normal answer.
    QList<TTestHandler> answers;
    for (const QByteArray& fault : faults)
        answers.append(Respond(fault));
    answers.append(Respond(normal));
    Serve(target, answers);
}

QByteArray TFixtureSite::CardTarget(int n) {
    return QStringLiteral("/vacancy/%1/").arg(n).toLatin1();
}

// The first loop fixes every page's target and the total card count before any page is written,
// because each page links to the next target and shows the count for the whole search. A nullopt
// page counts as no cards. For pages {[1,2],[3]}, both pages show "3", and the first links to
// first + "&amp;page=2".
QList<QByteArray> TFixtureSite::ServeSearch(const QByteArray& first, const QList<std::optional<QList<int>>>& pages) {
    QList<QByteArray> targets;
    qsizetype cards = 0;
    for (qsizetype k = 0; k < pages.size(); ++k) {
        // The ampersand stays a character reference, as in the page's href, and page numbers start
        // at 2 for the second page (k + 1).
        targets.append(k == 0 ? first : first + "&amp;page=" + QByteArray::number(k + 1));
        cards += pages.at(k) ? pages.at(k)->size() : 0;
    }
    for (qsizetype k = 0; k < pages.size(); ++k) {
        if (!pages.at(k)) {
            Serve(targets.at(k), StatusResponse("HTTP/1.1 404 Not Found"));
            continue;
        }
        TListPage page;
        page.vacancyCount = QString::number(cards);
        for (const int n : *pages.at(k))
            page.items.append({Url(QString::fromLatin1(CardTarget(n))), QStringLiteral("Повар %1").arg(n)});
        // Only a page that has a successor gets a next link, given as a full URL.
        if (k + 1 < pages.size())
            page.nextHref = Url(QString::fromLatin1(targets.at(k + 1)));
        Serve(targets.at(k), OkResponse(ListPageHtml(page)));
    }
    return targets;
}

QList<QByteArray> TFixtureSite::Targets() const {
    // The targets come in the order Requests() returns them.
    QList<QByteArray> targets;
    for (const TRecordedRequest& r : m_server.Requests())
        targets.append(r.target);
    return targets;
}

} // namespace testsupport

#pragma once

#include "support/TestServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// A small job site on the scripted test server: vacancy list pages and vacancy cards shaped like the
// real site's, so a whole run can go through the real window, worker and client. Every route is a
// sequence of answers, which makes "fails like this first, then answers normally" one line.
namespace testsupport {

// One vacancy item of a list page.
struct TListItem {
    QString href;  // as written in the page: character references and queries stay
    QString title; // inner HTML of the item's link
};

struct TListPage {
    QString vacancyCount;   // the text before " вакансий" in the count element; empty leaves the element out
    QList<TListItem> items; // the search's own items
    // Items under the similar-vacancies heading, which a run must not collect. The heading is only
    // written when there are some.
    QList<TListItem> similar;
    QString nextHref; // the next page's link as written (after the similar block); empty on the last page
};

// The contact object of a card's embedded data. Values stand there as the site writes them into a
// script: backslash escapes such as \u002F and \" included.
struct TContactPerson {
    QString name;
    QString phone;
    QString email;
};

// A vacancy card. The HTML parts (title, salary) are inner HTML with markup and references; the data
// parts (company, duties, contact) are script string values with their escapes. A value left empty
// (nullopt) leaves its marker out of the page altogether.
struct TCardPage {
    std::optional<QString> title;
    std::optional<QString> company;
    std::optional<QString> salary;
    std::optional<QString> duties;
    std::optional<TContactPerson> contact;
    bool contactsHeading = true;
};

// A salary as the site writes it into a card (inner HTML: references, no-break spaces and markup as
// the site has them), with what it says as numbers once the card's value is cleaned. Empty parts are
// parts the text does not state; a text that is no salary form states none.
struct TSiteSalary {
    QString html;
    std::optional<double> from;
    std::optional<double> to;
    QString currency;
    QString period;
    QString tax;
};

// The site's salary texts: every form the site writes, and texts that give no numbers.
const QList<TSiteSalary>& SiteSalaries();

// The pages' bodies, UTF-8.
QByteArray ListPageHtml(const TListPage& page);
QByteArray CardPageHtml(const TCardPage& card);

// A complete response: status line, header lines, Content-Length, the empty line and the body.
QByteArray OkResponse(const QByteArray& body, const QList<QByteArray>& headers = {});
// An error response with a short body, e.g. StatusResponse("HTTP/1.1 500 Internal Server Error").
QByteArray StatusResponse(const QByteArray& statusLine, const QList<QByteArray>& headers = {});
// A redirect to `location` (a path or a full address).
QByteArray RedirectResponse(const QByteArray& location, const QList<QByteArray>& headers = {});

// A route answer that sends fixed bytes.
TTestHandler Respond(const QByteArray& raw);

// Every value of the header `name` (compared without regard to case) in a raw request, in order.
QList<QByteArray> HeaderValues(const QByteArray& rawRequest, const QByteArray& name);

class TFixtureSite {
public:
    // HTTPS, asking for (and accepting any) client certificate, as the real site's front does.
    TFixtureSite();
    explicit TFixtureSite(TTestServer::TOptions options);

    TTestServer& Server() { return m_server; }
    // "https://127.0.0.1:<port>" followed by pathAndQuery.
    QString Url(const QString& pathAndQuery) const;

    // Answers `target` (path and query exactly as the client sends them) with the answers in turn;
    // the last one answers every later request too.
    void Serve(const QByteArray& target, const QList<TTestHandler>& answers);
    void Serve(const QByteArray& target, const QByteArray& rawResponse);
    // The answers to a fault table's row: each fault once, then the normal answer for good.
    void FaultsThen(const QByteArray& target, const QList<QByteArray>& faults, const QByteArray& normal);

    // A search whose list pages hold the cards given by number, page by page: card n at CardTarget(n),
    // titled "Повар <n>"; the first page at `first`, each later one at `first` followed by
    // "&amp;page=<k>", linked from the page before as the site links them, every page with the count of
    // all the search's cards. A page given as nullopt answers "404 Not Found" in its place. Served
    // again with other cards, the same addresses answer with those from then on, as a search changes
    // from one morning to the next. The cards' own pages are the test's to serve. Returns the list
    // pages' targets.
    QList<QByteArray> ServeSearch(const QByteArray& first, const QList<std::optional<QList<int>>>& pages);
    // "/vacancy/<n>/".
    static QByteArray CardTarget(int n);

    std::vector<TRecordedRequest> Requests() const { return m_server.Requests(); }
    // The recorded requests' targets, in order of arrival.
    QList<QByteArray> Targets() const;

private:
    TTestServer m_server;
};

} // namespace testsupport

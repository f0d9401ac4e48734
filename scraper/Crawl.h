#pragma once

#include "journal/JournalTypes.h"
#include "scraper/PageSource.h"
#include "site/CardExtraction.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the crawl tells the run around it. The worker hands each report on to the main thread; a test
// records them.
class TCrawlReports {
public:
    virtual ~TCrawlReports() = default;
    // One line of the crawl's log, without its time stamp and ": ".
    virtual void Log(const QString& text) = 0;
    // The per-page bar and the overall bar.
    virtual void ShowPageBar(qint32 max, qint32 position) = 0;
    virtual void ShowStagesBar(qint32 max, qint32 position) = 0;
    // The crawl turns to a list page, the first of this run counting 1.
    virtual void ListPageStarted(qint32 number) = 0;
    // The search's vacancy count, once it is known.
    virtual void VacancyCountRead(qint32 count) = 0;
    // A list page's card links, as harvested before its cards are handled, and whether it loaded with
    // the list's vacancy items; also for a page whose every attempt failed.
    virtual void ListPageSeen(const TSeenListPage& /*page*/) {}
    // Where the crawl stands, kept for a resume.
    virtual void PositionReached(const TCrawlPosition& position) = 0;
    // A card's values, extracted inside its attempt; `next` is where the crawl stands after it.
    virtual void CardCollected(const CardFromBody& card, const TCrawlPosition& next) = 0;
    // Every attempt at a card failed.
    virtual void CardGivenUp(const TCrawlPosition& next) = 0;
    // A card is done with, whether collected or not; `blank` when it was collected without any value.
    virtual void CardDone(const QString& link, bool collected, bool blank) = 0;
    // Whether the card is left out without a request (only-new runs: an earlier run of the search
    // delivered it).
    virtual bool SkipsCard(const QString& /*link*/) { return false; }
    // Cards of the list page in hand left out that way, done with as the page begins.
    virtual void CardsSkipped(qint32 /*count*/) {}
};

// The crawl over the list pages: the first list page and its vacancy count, then for each list page
// its card links, each card fetched and extracted, and the link to the next list page, until a page
// has none. A stop noticed at one of its check points leaves it by TRunStopped.
class TCrawl {
public:
    TCrawl(TPageSource& pages, TCrawlReports& reports);

    // From the list address the user gave, or, when a broken-off run is taken up, from the list page
    // it was on.
    void Run(const QString& address, const std::optional<TCrawlPosition>& resumeAt);

    // The steps, for tests of one of them.
    // The first list page in its attempts: the page text and the vacancy count.
    void FirstListPage(const QString& address);
    // The list page in hand and its cards; the address of the next list page, empty at the end.
    QString ListPageStep();
    // A list page after the first one, or the one a resumed run was on; empty when every attempt
    // failed.
    void NextListPage(const QString& address);

    const QString& Page() const { return m_page; }
    qint32 VacancyCount() const { return m_vacancyCount; }
    qint32 Stage() const { return m_stage; }
    // Whether a list page failed all its attempts: the crawl ended there without its later pages.
    bool ListPageFailed() const { return m_listPageFailed; }

private:
    void ResumeAt(const TCrawlPosition& at);
    void CardStep(qint32 index, const QString& link);

    TPageSource& m_pages;
    TCrawlReports& m_reports;
    // The text of the list page in hand and its address.
    QString m_page;
    QString m_pageUrl;
    qint32 m_vacancyCount = 0;
    // The overall bar's position at the start of the list page in hand.
    qint32 m_stage = 0;
    // Cards of the list page in hand that a broken-off run had collected already.
    qint32 m_firstCard = 0;
    qint32 m_pageNumber = 0;
    bool m_listPageFailed = false;
    // The list page in hand failed all its attempts.
    bool m_pageFailed = false;
};

// Whether a collected card gave no value besides its address.
bool IsBlankRow(const VacancyRow& row);

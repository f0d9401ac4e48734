#include "scraper/Crawl.h"

#include "platform/BodyText.h"
#include "scraper/RunFailure.h"
#include "site/LinkHarvest.h"
#include "site/VelmoraSite.h"

namespace {

// How far the overall bar moves for each list page: a full page's vacancies, since the bar's maximum
// is the search's vacancy count.
constexpr qint32 kStagesPerListPage = velmora_site::kCardsPerListPage;

} // namespace

bool IsBlankRow(const VacancyRow& row) {
    return row.VacName.isEmpty() && row.FirmName.isEmpty() && row.Duty.isEmpty() && row.Salary.isEmpty() &&
           row.FIO.isEmpty() && row.Phone.isEmpty() && row.Site.isEmpty();
}

TCrawl::TCrawl(TPageSource& pages, TCrawlReports& reports) : m_pages(pages), m_reports(reports) {}

void TCrawl::Run(const QString& address, const std::optional<TCrawlPosition>& resumeAt) {
    m_pageUrl = address;
    m_reports.Log(QStringLiteral("Запускаем поиск ссылок на карточки вакансий"));
    if (resumeAt) {
        ResumeAt(*resumeAt);
    } else {
        FirstListPage(address);
        m_reports.PositionReached({m_pageUrl, 0, m_stage, m_vacancyCount});
    }
    m_reports.VacancyCountRead(m_vacancyCount);
    for (;;) {
        const QString next = ListPageStep();
        if (next.isEmpty())
            return; // the natural end; the caller looks at the stop request once more
        m_reports.PositionReached({next, 0, m_stage, m_vacancyCount});
        NextListPage(next);
    }
}

void TCrawl::ResumeAt(const TCrawlPosition& at) {
    // Taken up after a break: the list page it was on is fetched again for its links, and the cards
    // it had collected there are not asked for again.
    m_firstCard = at.nextCardIndex;
    m_stage = at.stage;
    m_vacancyCount = at.vacancyCount;
    NextListPage(at.listPageUrl);
}

void TCrawl::FirstListPage(const QString& address) {
    m_pageUrl = address;
    m_pageFailed = !m_pages.Attempts(address, false, [&] {
        m_pages.StopCheck();
        m_reports.Log(QStringLiteral("Загружаем страницу списка: ") + address);
        const QByteArrayView raw = m_pages.Fetch(address, TPageKind::FirstList);
        // The raw body is kept between the two steps of the conversion, so a failed save leaves the
        // page text at the first step.
        m_page = QString::fromLatin1(raw);
        m_pages.KeepFirstPage(raw);
        m_page.clear(); // kept: the first step's text is no longer needed, and a big page is held once
        m_page = DecodeBodyBytes(raw);
        if (!m_page.contains(velmora_site::VacancyItemMarker()))
            m_reports.Log(QStringLiteral("ОШИБКА - на странице ") + address + QStringLiteral(" нет списка вакансий: ") +
                          velmora_site::VacancyItemMarker());
        m_vacancyCount = ::VacancyCount(m_page);
        m_reports.Log(QStringLiteral("Найдено вакансий: ") + QString::number(m_vacancyCount));
    });
    m_listPageFailed |= m_pageFailed;
}

QString TCrawl::ListPageStep() {
    const QString pageCopy = m_page;
    m_reports.ListPageStarted(++m_pageNumber);
    m_reports.ShowStagesBar(m_vacancyCount, m_stage);

    const QStringList links = HarvestCardLinks(CutBeforeSimilarVacancies(m_page), m_pages.Host());
    const qint32 count = qint32(links.size());
    // A page that failed may still hold text from an attempt that broke off half-way: it counts as not
    // loaded whatever its text shows.
    m_reports.ListPageSeen({m_pageUrl, links, !m_pageFailed && count > 0});
    // Cards collected before a break are in the record already: no request goes out for them.
    const qint32 collectedBefore = qMin(m_firstCard, count);
    m_firstCard = 0;
    QList<bool> skips(count, false);
    qint32 skipped = 0;
    for (qint32 index = collectedBefore; index < count; ++index)
        skipped += (skips[index] = m_reports.SkipsCard(links.at(index))) ? 1 : 0;
    m_reports.ShowPageBar(count, collectedBefore);
    // Left-out cards count as done at once, so the bars and the time left show only the real work.
    if (skipped > 0) {
        m_reports.Log(QStringLiteral("Пропускаем уже собранные вакансии: ") + QString::number(skipped));
        m_reports.CardsSkipped(skipped);
    }
    for (qint32 index = collectedBefore; index < count; ++index) {
        if (skips.at(index))
            continue;
        m_reports.ShowPageBar(count, index + 1);
        CardStep(index, links.at(index));
    }
    if (skipped > 0 && skips.at(count - 1))
        m_reports.ShowPageBar(count, count);

    m_stage += kStagesPerListPage;
    // The next link is searched in the page as fetched, also after the similar vacancies.
    m_page = pageCopy;
    return NextPageLink(m_page);
}

void TCrawl::CardStep(qint32 index, const QString& link) {
    m_pages.WaitPace();
    m_reports.Log(QStringLiteral("Загружаем вакансию: ") + link);
    const TCrawlPosition next{m_pageUrl, index + 1, m_stage, m_vacancyCount};
    bool blank = false;
    const bool collected = m_pages.Attempts(link, true, [&] {
        m_pages.StopCheck();
        const QByteArrayView body = m_pages.Fetch(link, TPageKind::Card);
        // Read from the bytes: a card's values are a few small pieces of a large page, so the page is
        // never decoded as a whole.
        const CardFromBody card = ExtractCard(link, body);
        if (!card.hasContacts)
            m_reports.Log(QStringLiteral("На странице вакансии нет контактов"));
        blank = IsBlankRow(card.row);
        // The row and the step past it are kept together before the crawl moves on.
        m_reports.CardCollected(card, next);
    });
    if (!collected)
        m_reports.CardGivenUp(next);
    m_reports.CardDone(link, collected, blank);
}

void TCrawl::NextListPage(const QString& address) {
    m_pageUrl = address;
    m_reports.Log(QStringLiteral("Загружаем страницу списка: ") + address);
    QString page;
    m_pageFailed = !m_pages.Attempts(address, false, [&] {
        m_pages.StopCheck();
        page = DecodeBodyBytes(m_pages.Fetch(address, TPageKind::List));
        if (page.isEmpty())
            throw ERunFailure(TRunFailure{QStringLiteral("Пустой список"), 0, std::nullopt});
    });
    m_listPageFailed |= m_pageFailed;
    m_page = page;
}

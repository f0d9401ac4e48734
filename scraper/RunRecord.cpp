#include "scraper/RunRecord.h"

TSoftBlockWatch::TVerdict TSoftBlockWatch::After(bool blank, bool pauses) {
    if (!blank) {
        m_blankInRow = 0;
        return TVerdict::Fine;
    }
    if (!pauses || ++m_blankInRow < kBlankCardsBeforePause)
        return TVerdict::Warn;
    // Counted afresh after the pause: once the user has looked at the site, a few more in a row mean
    // it holds the run back again.
    m_blankInRow = 0;
    return TVerdict::Pause;
}

void TSeenLinks::Add(const TSeenListPage& page) {
    ++m_pages;
    m_everyPageLoaded = m_everyPageLoaded && page.loaded;
    for (const QString& link : page.links) {
        // An item without a link is no card; a card that a list shows twice is one card.
        if (link.isEmpty() || m_known.contains(link))
            continue;
        m_known.insert(link);
        m_links.append(link);
    }
}

void TSeenLinks::Clear() {
    *this = TSeenLinks();
}

TRunRecord::TRunRecord() {
    // Running from the start, so that a pause before the run's first step has a clock to note it on.
    m_clock.start();
}

void TRunRecord::Start(const QDateTime& at, const QString& address) {
    startedAt = at;
    listAddress = address;
    skippedCards = 0;
    listPageFailed = false;
    nothingNew = false;
    statusesCounted = false;
    seen.Clear();
    closed.reset();
    m_clock.start();
    m_estimate.Start(0);
}

TRunProgress TRunRecord::Progress() {
    m_estimate.Update(cardsDone, totalVacancies, m_clock.elapsed());
    return m_estimate.Progress();
}

TRunProgress TRunRecord::NotePause(bool paused) {
    const qint64 now = m_clock.elapsed();
    if (paused)
        m_estimate.Pause(now);
    else
        m_estimate.Resume(now);
    return m_estimate.Progress();
}

TRunTally TRunRecord::Counted(qint32 rows) const {
    TRunTally counted = tally;
    counted.rows = rows;
    return counted;
}

QString TRunRecord::Summary(const TRunTally& counted) const {
    return SummaryText(counted, m_clock.elapsed());
}

void TRunRecord::CountStatuses(const QList<TRowStatus>& statuses) {
    tally.newRows = qint32(statuses.count(TRowStatus::New));
    tally.changedRows = qint32(statuses.count(TRowStatus::Changed));
    statusesCounted = true;
}

bool TRunRecord::NothingNewFound() const {
    return onlyNew && skippedCards > 0 && !listPageFailed && tally.failed == 0;
}

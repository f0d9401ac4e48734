#pragma once

#include "journal/JournalTypes.h"
#include "scraper/PageSource.h"
#include "scraper/RunFailure.h"
#include "scraper/RunSettings.h"

#include <QByteArray>
#include <QString>

// What the fetcher needs of the worker it fetches for: its run's client, its stop request and its
// safe points, and the reports of a failed attempt.
class TFetchWorker {
public:
    virtual ~TFetchWorker() = default;
    virtual bool StopRequested() const = 0;
    // A safe point: a paused worker is held here and sends nothing.
    virtual void HoldWhilePaused() = 0;
    // Sleeps up to ms, held while paused.
    virtual void SleepFor(int ms) = 0;
    // Sends one GET for address on the run's client; the extra header lines are emptied first
    // unless keepHeaders. Throws what the client throws.
    virtual void Get(const QString& address, bool keepHeaders) = 0;
    // The body of the last response, byte for byte.
    virtual const QByteArray& Body() const = 0;
    // The host of the last request, after its redirects.
    virtual QString Host() const = 0;
    // A failed attempt: reported to the user, and paused for when the failure asks for it.
    virtual void ReportFailure(const TRunFailure& failure) = 0;
    // The request in hand and its failed attempts, kept for a resume after a break.
    virtual void SavePending(const TPendingRequest& pending) = 0;
};

// The run's fetch: one request, the attempts at a page with their limit, the pace between cards, and
// the attempts a broken-off run had already made at the page it resumes with.
class TFetcher final : public TPageSource {
public:
    static constexpr int kMaxAttempts = 5;

    TFetcher(TFetchWorker& worker, const TRunTimings& timings);

    // A new run: the last card request lies far enough back.
    void Start();
    // Taken up after a break: when the last card request went out is unknown, so the first card waits
    // a whole pace; `pending` is the request the break cut off.
    void CarryOver(const TPendingRequest& pending);

    bool Attempts(const QString& target, bool card, const std::function<void()>& attempt) override;
    void StopCheck() const override;
    QByteArrayView Fetch(const QString& address, TPageKind kind) override;
    void WaitPace() override;
    QString Host() const override;
    void KeepFirstPage(QByteArrayView raw) override;

private:
    // The attempts carried over the break at (target, card), once, for the first request after it.
    int CarriedAttempts(const QString& target, bool card);

    TFetchWorker& m_worker;
    int m_paceMs;
    // When the last card request completed, on the tick clock.
    quint32 m_lastCardTick = 0;
    // Attempts at the page in hand that reached the site.
    int m_used = 0;
    TPendingRequest m_pending;
    TPendingRequest m_carried;
};

// Keeps the first list page's raw body as "response.html" in the working directory, or beside the
// results when that directory is not the user's. Throws ERunFailure when neither can be written.
void SaveFirstPageBody(QByteArrayView raw);

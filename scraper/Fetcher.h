#pragma once

#include "journal/JournalTypes.h"
#include "scraper/PageSource.h"
#include "scraper/RunFailure.h"
#include "scraper/RunPace.h"
#include "scraper/RunSettings.h"
#include "scraper/SharedPace.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// What the fetcher needs of the worker it fetches for: its run's client, its stop request and its
// safe points, and the reports of a failed attempt.
class TFetchWorker {
public:
    virtual ~TFetchWorker() = default;
    virtual bool StopRequested() const = 0;
    // A safe point: a paused worker is held here and sends nothing.
    virtual void HoldWhilePaused() = 0;
    // Sleeps until `deadline` on the steady clock, held while paused; a stop ends it at once.
    virtual void PaceUntil(std::chrono::steady_clock::time_point deadline) = 0;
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
//
// The pace: before each card (once, not before each attempt) the run waits until the pace has passed
// since the last card request that was answered. With every request paced (only-new runs, which skip
// most cards and would otherwise ask for list pages back to back), every request also waits until the
// pace has passed since the end of the request before it, whatever either was: list pages, cards and
// repeated attempts alike. Both run from a request's end, so the site sees at least the pace between
// the arrivals of two requests however long a connection takes to set up.
//
// The team's pace: with a shared pace, every request, once the run's own waits are over, waits for the
// team's next slot at the site's host, and looks for a hold the site asked a colleague for meanwhile
// right before it goes out: kHoldLookAhead before the slot, so that the database's answer is in when
// the slot comes. A slot missed by more than the slot's lateness allowance (TRunTimings::
// TeamSlotLatenessMs) is given up for a new one, so that a late request never lands in a colleague's
// slot; the team's pace gives up a slot whose answer came too late the same way. A 429 or 503 holds the
// team for the error pause the run takes itself.
class TFetcher final : public TPageSource {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr int kMaxAttempts = 5;
    static constexpr std::chrono::milliseconds kHoldLookAhead{50};

    // `report` takes the team pace's log lines (with their own ": ") from the worker.
    TFetcher(
        TFetchWorker& worker, const TRunTimings& timings, TRunPace::TReport report = [](const QString&) {});

    // A new run: the last request lies far enough back.
    void Start();
    // Taken up after a break: when the last request went out is unknown, so the first card (and with
    // every request paced, the first request) waits a whole pace; `pending` is the request the break
    // cut off.
    void CarryOver(const TPendingRequest& pending);
    // Whether every request keeps the pace after the one before it, not only each card.
    void PaceEveryRequest(bool on) { m_paceEveryRequest = on; }
    // A run begins: its requests take their turns in the team's pace of the team database `conninfo`
    // (empty: none); the run's connection for it goes at EndTeamPace.
    void StartTeamPace(const QString& conninfo) { m_teamPace.Start(conninfo); }
    void EndTeamPace() { m_teamPace.End(); }
    // Another pace the requests take their turns in instead of the team database's (tests script one);
    // null: none. Not owned.
    void SharePace(TSharedPace* shared) { m_shared = shared; }

    bool Attempts(const QString& target, bool card, const std::function<void()>& attempt) override;
    void StopCheck() const override;
    QByteArrayView Fetch(const QString& address, TPageKind kind) override;
    void WaitPace() override;
    QString Host() const override;
    void KeepFirstPage(QByteArrayView raw) override;

private:
    // The attempts carried over the break at (target, card), once, for the first request after it.
    int CarriedAttempts(const QString& target, bool card);
    // Waits for the team's slot at `host`, with no hold on it when the request goes out.
    void WaitForTeamSlot(const QString& host);

    TFetchWorker& m_worker;
    TRunTimings m_timings;
    std::chrono::milliseconds m_pace;
    std::chrono::milliseconds m_slotLateness;
    // The run's turn in the team database's pace, and the pace the requests take their turns in: that one
    // unless a test gave another.
    TRunPace m_teamPace;
    TSharedPace* m_shared = &m_teamPace;
    // The host the last request went to, as its address names it: the team's slots are the host's.
    QString m_host;
    bool m_paceEveryRequest = false;
    // When the last card request was answered; none yet at the start of a run.
    std::optional<TClock::time_point> m_lastCardEnd;
    // When the last request of any kind ended, answered or failed.
    std::optional<TClock::time_point> m_lastRequestEnd;
    // Attempts at the page in hand that reached the site.
    int m_used = 0;
    TPendingRequest m_pending;
    TPendingRequest m_carried;
};

// Keeps the first list page's raw body as "response.html" in the working directory, or beside the
// results when that directory is not the user's. Throws ERunFailure when neither can be written.
void SaveFirstPageBody(QByteArrayView raw);

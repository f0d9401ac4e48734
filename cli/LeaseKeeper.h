#pragma once

#include "scraper/RunLease.h"
#include "team/TeamSearches.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// Keeps a claimed search's lease alive, and tells the run when the search is no longer its own.
//
// The renewals come from a thread and a connection of their own, so that a long request, an error pause
// or a hand-over waiting for the main thread never delays one. The search is lost once a renewal (or the
// question right before the delivery) finds that the claim no longer holds it, or once `giveUpMs` have
// passed without a renewal that went through: well inside the lease, so that the run has stopped before
// the lease can pass to another program.
class TLeaseKeeper final : public TRunLease {
public:
    // The time since the system started, its sleep included: a laptop asleep for two hours has let its
    // lease run out on the server, and must not find its own reckoning still fresh when it wakes, as a
    // steady_clock (which stops while the system sleeps) would.
    struct TClock {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<TClock>;
        static constexpr bool is_steady = true;
        static time_point now() noexcept;
    };
    struct TTimings {
        int leaseMs = TTeamSearches::kLeaseMs;
        int renewMs = 20000;
        int giveUpMs = 40000;
        // What the keeper reckons its give-up by; a test moves it on to stand for a sleep.
        std::function<TClock::time_point()> now = TClock::now;
    };

    // Starts the renewals of `claim` in the team database `conninfo`; `claimedAt` is a moment no later
    // than the claim's statement began.
    TLeaseKeeper(const QString& conninfo, const TTeamClaim& claim, const TTimings& timings,
                 TClock::time_point claimedAt);
    // Ends the renewals without giving the search up: a lease left to itself expires.
    ~TLeaseKeeper() override;
    TLeaseKeeper(const TLeaseKeeper&) = delete;
    TLeaseKeeper& operator=(const TLeaseKeeper&) = delete;

    bool Holds() override;
    bool HoldsForDelivery() override;
    qint64 Token() const override { return m_claim.token; }

    // Whether the search has been found lost (never after Release).
    bool Lost() const { return m_lost; }
    // Ends the renewals and gives the search up at once, so that another program may claim it; a
    // server that cannot be reached leaves the lease to expire. Once only; any thread.
    void Release();

private:
    void Renewals(std::stop_token stop);
    TClock::time_point Now() const { return m_timings.now(); }
    // The keeper's connection, made when missing; under m_connectionLock. Throws ETeamError.
    TTeamSearches& Connection();
    void MarkLost();

    const QString m_conninfo;
    const TTeamClaim m_claim;
    const TTimings m_timings;
    // When the last renewal that went through (or the claim) was asked for.
    std::atomic<TClock::rep> m_renewedAt;
    std::atomic<bool> m_lost = false;
    std::atomic<bool> m_released = false;
    // One statement at a time on the keeper's connection: the renewals' and the delivery's question.
    std::mutex m_connectionLock;
    std::unique_ptr<TTeamSearches> m_connection;
    // Wakes the renewals for their end.
    std::mutex m_wakeLock;
    std::condition_variable_any m_wake;
    // Last, so that it starts once everything above is set and is joined before any of it goes.
    std::jthread m_thread;
};

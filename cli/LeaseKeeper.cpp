#include "cli/LeaseKeeper.h"

#include <algorithm>
#include <utility>

#include <time.h>

TLeaseKeeper::TClock::time_point TLeaseKeeper::TClock::now() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

TLeaseKeeper::TLeaseKeeper(const QString& conninfo, const TTeamClaim& claim, const TTimings& timings,
                           TClock::time_point claimedAt)
    : m_conninfo(conninfo), m_claim(claim), m_timings(timings), m_renewedAt(claimedAt.time_since_epoch().count()),
      m_thread([this](std::stop_token stop) { Renewals(std::move(stop)); }) {}

TLeaseKeeper::~TLeaseKeeper() {
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

TTeamSearches& TLeaseKeeper::Connection() {
    // A server that hangs must not hold a renewal past the next one's time.
    if (!m_connection)
        m_connection = TTeamSearches::Connect(m_conninfo, std::max(1000, m_timings.renewMs / 2));
    return *m_connection;
}

void TLeaseKeeper::MarkLost() {
    // A search given up by this program itself is not lost to another.
    if (!m_released)
        m_lost = true;
}

bool TLeaseKeeper::Holds() {
    if (m_lost || m_released)
        return false;
    const TClock::time_point renewed{TClock::duration(m_renewedAt.load())};
    if (Now() - renewed >= std::chrono::milliseconds(m_timings.giveUpMs)) {
        MarkLost();
        return false;
    }
    return true;
}

bool TLeaseKeeper::HoldsForDelivery() {
    if (!Holds())
        return false;
    {
        const std::lock_guard lock(m_connectionLock);
        try {
            if (!Connection().Holds(m_claim)) {
                MarkLost();
                return false;
            }
        } catch (const ETeamError&) {
            // Nobody can tell now; the renewals' own reckoning decides, which counts any sleep since the
            // last renewal that went through. The delivery reaches the team later anyway.
            m_connection.reset();
        }
    }
    return Holds();
}

void TLeaseKeeper::Renewals(std::stop_token stop) {
    // The waits between renewals are the system's own; what a renewal proves is reckoned on the keeper's clock.
    using TWait = std::chrono::steady_clock;
    auto next = TWait::now() + std::chrono::milliseconds(m_timings.renewMs);
    for (;;) {
        {
            std::unique_lock lock(m_wakeLock);
            if (m_wake.wait_until(lock, stop, next, [] { return false; }); stop.stop_requested())
                return;
        }
        const TClock::time_point asked = Now();
        const TWait::time_point askedWait = TWait::now();
        bool renewed = false;
        {
            const std::lock_guard lock(m_connectionLock);
            try {
                if (!Connection().Renew(m_claim, m_timings.leaseMs)) {
                    MarkLost();
                    return;
                }
                renewed = true;
            } catch (const ETeamError&) {
                // A connection that broke is made again at the next try.
                m_connection.reset();
            }
        }
        if (renewed) {
            m_renewedAt = asked.time_since_epoch().count();
            next = askedWait + std::chrono::milliseconds(m_timings.renewMs);
        } else {
            // Sooner than the interval: the time left before the run gives the search up is short.
            next = TWait::now() + std::chrono::milliseconds(m_timings.renewMs / 4);
        }
    }
}

void TLeaseKeeper::Release() {
    if (m_released.exchange(true))
        return;
    m_thread.request_stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    const std::lock_guard lock(m_connectionLock);
    try {
        Connection().Release(m_claim);
    } catch (const ETeamError&) {
        // The lease expires by itself.
    }
}

#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The pace a run shares with the other programs of its team at a site, on top of its own: the site
// sees the office's one address, not the programs behind it. Each request takes its turn in the
// team's slots once the run's own waits are over.
//
// Threads: the worker's.
class TSharedPace {
public:
    using TDuration = std::chrono::microseconds;

    virtual ~TSharedPace() = default;
    // The team's next slot at `host`: how long until it comes. None while the run keeps only its own
    // pace.
    virtual std::optional<TDuration> TakeSlot(const QString& host) = 0;
    // How long the team is still held at `host` (zero: not at all). None while the run keeps only its
    // own pace.
    virtual std::optional<TDuration> HoldLeft(const QString& host) = 0;
    // The site asked this run to wait `pauseMs` at `host`: the whole team waits as long.
    virtual void HoldTeam(const QString& host, int pauseMs) = 0;
};

// The error pause without a thread: what a reported failure asks for, the pause's length on the front
// end's timer, and whether it is the error pause that holds the worker.
#include "scraper/ErrorPause.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const TRunTimings kTimings{.errorPauseMs = 300, .retryAfterSecondMs = 7};

TEST(ErrorPauseTest, AFailureAsksForItsPauseAndTheTimerGetsItsShortenedLength) {
    struct Case {
        const char* name;
        TRunFailure failure;
        std::optional<int> seconds;
        int pauseMs;
    };
    const Case cases[] = {
        {"the site's Not Found is asked for again at once",
         {QStringLiteral("Not Found"), 404, std::nullopt},
         std::nullopt,
         0},
        {"a client failure", {QStringLiteral("Connection refused"), 0, std::nullopt}, 30, 300},
        // The usual pause keeps the usual length, not thirty of a Retry-After's seconds.
        {"a Retry-After shorter than the usual pause", {QStringLiteral("Busy"), 503, 10}, 30, 300},
        {"a Retry-After of two minutes", {QStringLiteral("Slow down"), 429, 120}, 120, 120 * 7},
        {"a Retry-After of hours is cut to a quarter", {QStringLiteral("Away"), 503, 3 * 3600}, 15 * 60, 15 * 60 * 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TErrorPause pause(kTimings);
        pause.Failed(c.failure);
        EXPECT_EQ(pause.Failure().message, c.failure.message);
        EXPECT_EQ(pause.SecondsAfterFailure(), c.seconds);
        if (!c.seconds)
            continue;
        EXPECT_EQ(pause.Arm(*c.seconds), c.pauseMs);
        EXPECT_EQ(pause.PauseMs(), c.pauseMs);
    }
}

TEST(ErrorPauseTest, OnlyAnArmedPauseThatTookHoldHoldsAndAnythingElseReleasesIt) {
    TErrorPause pause(kTimings);
    EXPECT_FALSE(pause.Holds());
    EXPECT_EQ(pause.PauseMs(), 0);

    // Armed, the line shows and the timer starts before the worker is held: not yet the timer's to end.
    pause.Arm(kErrorPauseSeconds);
    EXPECT_FALSE(pause.Holds());
    pause.Hold();
    EXPECT_TRUE(pause.Holds());
    // The user's pause, the pause button's second press or a stop takes its place.
    pause.Release();
    EXPECT_FALSE(pause.Holds());
    EXPECT_EQ(pause.PauseMs(), 300);

    // The next failure's pause takes hold again with its own length.
    pause.Failed({QStringLiteral("Slow down"), 429, 60});
    pause.Arm(*pause.SecondsAfterFailure());
    pause.Hold();
    EXPECT_TRUE(pause.Holds());
    EXPECT_EQ(pause.PauseMs(), 60 * 7);
}

} // namespace

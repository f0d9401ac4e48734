#pragma once

// The window must be gone within two seconds whatever its run is doing: the front end's own wait for a
// run that will not let go, which is as long in every build, and the window's work around it, which a
// slower build tree (support/TestTime.h) may take longer over.
#include "scraper/RunFrontEnd.h"
#include "support/TestTime.h"

#include <QtGlobal>

namespace testsupport {

inline constexpr qint64 kCloseWorkMs = 500;
static_assert(TRunFrontEnd::kAbandonWaitMs + kCloseWorkMs <= 2000, "the window's promise is two seconds");

inline qint64 CloseLimitMs() {
    return TRunFrontEnd::kAbandonWaitMs + ScaledMs(kCloseWorkMs);
}

} // namespace testsupport

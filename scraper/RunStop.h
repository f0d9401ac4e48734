#pragma once

// The one way out of the crawl that is not a failure: thrown at a stop check that finds the user's
// stop request, and caught only where the crawl begins, which then leaves for the teardown. It is
// deliberately not a std::exception: every attempt takes a std::exception for a failed request and
// tries again, and a stop must pass through all of them.
struct TRunStopped final {};

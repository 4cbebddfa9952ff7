#include "core/LogLineLimiter.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

TEST(LogLineLimiter, PassesTheFirstLinesOfAWindowThenSummarisesTheRest) {
    LogLineLimiter limiter(3, 1000.0);
    int passed = 0;
    for (int i = 0; i < 1000000; ++i)
        passed += limiter.allow(10.0 + i * 0.0001) ? 1 : 0;
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(limiter.suppressed(), 999997u);
    // Nothing to summarise while the window is still open.
    EXPECT_EQ(limiter.takeSummary(500.0), "");
    EXPECT_EQ(limiter.takeSummary(1200.0), "999997 more lines like these were not logged");
    EXPECT_EQ(limiter.takeSummary(1300.0), "");
    // A new window passes lines again.
    EXPECT_TRUE(limiter.allow(2300.0));
    EXPECT_TRUE(limiter.allow(2300.0));
    EXPECT_TRUE(limiter.allow(2300.0));
    EXPECT_FALSE(limiter.allow(2300.0));
    EXPECT_EQ(limiter.takeSummary(3400.0), "1 more line like these was not logged");
}

} // namespace
} // namespace qvl

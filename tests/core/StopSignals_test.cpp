#include "core/StopSignals.h"

#include <csignal>

#include <gtest/gtest.h>

namespace qvl {
namespace {

// The first signal is only noted, for the frame loop to end on; the second ends the process
// at once. Run in a child process, since the second one must end it.
TEST(StopSignalsDeathTest, FirstIsNotedSecondEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StopSignals::reset();
            if (!StopSignals::install())
                std::_Exit(3);
            std::raise(SIGINT);
            if (StopSignals::received() != SIGINT)
                std::_Exit(4);
            std::raise(SIGTERM);
            std::_Exit(5); // not reached
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

} // namespace
} // namespace qvl

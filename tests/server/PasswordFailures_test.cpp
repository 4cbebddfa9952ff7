#include "server/PasswordFailures.h"

#include <gtest/gtest.h>

namespace qvl::server {
namespace {

// An address is refused from its fifth failure until its oldest failure is ten minutes old,
// across the wrap of the millisecond counter; other addresses are counted apart.
TEST(PasswordFailures, FiveFailuresHoldForTenMinutes) {
    uint32_t now = 4294967295u - 2000; // the counter wraps during the window
    PasswordFailures failures;
    failures.clock = [&now] { return now; };

    uint32_t oldest = now;
    for (size_t attempt = 1; attempt <= PasswordFailures::limit; attempt++) {
        EXPECT_FALSE(failures.exhausted("10.0.0.1")) << attempt;
        EXPECT_EQ(failures.recordFailure("10.0.0.1"), attempt);
        now += 1000;
    }
    EXPECT_TRUE(failures.exhausted("10.0.0.1"));
    EXPECT_FALSE(failures.exhausted("10.0.0.2"));

    now = oldest + PasswordFailures::windowMs - 1;
    EXPECT_TRUE(failures.exhausted("10.0.0.1")) << "one millisecond short of ten minutes";
    now = oldest + PasswordFailures::windowMs;
    EXPECT_FALSE(failures.exhausted("10.0.0.1")) << "the oldest failure aged out";
    // The four younger failures still count: one more makes five again.
    EXPECT_EQ(failures.recordFailure("10.0.0.1"), PasswordFailures::limit);
    EXPECT_TRUE(failures.exhausted("10.0.0.1"));

    // A success from the address forgets its failures.
    failures.forget("10.0.0.1");
    EXPECT_FALSE(failures.exhausted("10.0.0.1"));
    EXPECT_EQ(failures.recordFailure("10.0.0.1"), 1u);
}

} // namespace
} // namespace qvl::server

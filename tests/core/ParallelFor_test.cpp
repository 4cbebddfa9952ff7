/*
 * Checks that parallelFor calls its function exactly once per index and that an exception thrown
 * inside it reaches the caller. The functions run on several threads at once, so what they count
 * is kept in atomics.
 */
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ParallelFor.h"

namespace qvl {
namespace {

TEST(ParallelFor, EveryIndexRunsOnceWhateverTheHelpers) {
    for (size_t helpers : {size_t{0}, size_t{1}, size_t{7}}) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{1000}}) {
            // With no helpers the work must still be done, and a count of 0 must simply return.
            std::vector<std::atomic<int>> runs(count);
            parallelFor(count, helpers, [&](size_t index) { runs[index]++; });
            for (size_t index = 0; index < count; index++)
                EXPECT_EQ(runs[index].load(), 1) << index << " of " << count << ", " << helpers << " helpers";
        }
    }
}

// A failing index neither stops the others nor escapes before every helper ended.
TEST(ParallelFor, AThrownErrorComesBackAfterTheRestOfTheWork) {
    std::atomic<int> done{0};
    EXPECT_THROW(parallelFor(200, 3,
                             [&](size_t index) {
                                 if (index % 50 == 7)
                                     throw std::runtime_error("index " + std::to_string(index));
                                 done++;
                             }),
                 std::runtime_error);
    // Indexes 7, 57, 107 and 157 throw before counting, which leaves 200 - 4 = 196.
    EXPECT_EQ(done.load(), 196);
}

} // namespace
} // namespace qvl

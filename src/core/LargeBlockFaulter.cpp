/*
 * Hands a batch of memory ranges to one helper thread that asks the kernel to populate their
 * pages. Both start overloads end in the Range one, which waits for the previous batch first, so
 * at most one helper runs per object.
 */
#include "core/LargeBlockFaulter.h"

#include <cstdint>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/LargeBlock.h"

namespace qvl {

namespace {

void faultIn(std::vector<LargeBlockFaulter::Range> const& ranges) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    auto const page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (LargeBlockFaulter::Range const& range : ranges) {
        // Rounds begin up and end down to whole pages: with 4096-byte pages, 10000 bytes from
        // address 5000 give 8192 to 12288. A range holding no whole page is skipped.
        uintptr_t begin = (reinterpret_cast<uintptr_t>(range.begin) + page - 1) & ~(page - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(range.begin) + range.bytes) & ~(page - 1);
        if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
            return; // an older kernel: the pages fault in as they are used
    }
#else
    (void)ranges;
#endif
}

} // namespace

void LargeBlockFaulter::start(std::vector<void*> blocks) {
    std::vector<Range> ranges;
    ranges.reserve(blocks.size());
    for (void* block : blocks)
        ranges.push_back({block, LargeBlock::bytes});
    start(std::move(ranges));
}

void LargeBlockFaulter::start(std::vector<Range> ranges) {
    // Assigning to a thread that is still joinable would end the program.
    finish();
    if (ranges.empty())
        return;
    try {
        helper = std::thread(faultIn, std::move(ranges));
    } catch (std::system_error const&) {
        // No thread to spare: the pages fault in as they are used.
    }
}

void LargeBlockFaulter::finish() {
    if (helper.joinable())
        helper.join();
}

} // namespace qvl

#include "core/LargeBlockFaulter.h"

#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/LargeBlock.h"

namespace qvl {

namespace {

void faultIn(std::vector<void*> const& blocks) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    for (void* block : blocks)
        if (madvise(block, LargeBlock::bytes, MADV_POPULATE_WRITE) != 0)
            return; // an older kernel: the pages fault in as they are used
#else
    (void)blocks;
#endif
}

} // namespace

void LargeBlockFaulter::start(std::vector<void*> blocks) {
    finish();
    if (blocks.empty())
        return;
    try {
        helper = std::thread(faultIn, std::move(blocks));
    } catch (std::system_error const&) {
        // No thread to spare: the pages fault in as they are used.
    }
}

void LargeBlockFaulter::finish() {
    if (helper.joinable())
        helper.join();
}

} // namespace qvl

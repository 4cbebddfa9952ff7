#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace qvl {

// Faults fresh large blocks (LargeBlock) in on a helper thread, as writable memory, without
// writing them: the owner may already be filling the first ones. On a virtual machine, faulting
// a load's fresh memory in as it is first touched cost more than the load's own work; a helper
// does it beside. Without a thread to spare (or on an older kernel) the pages fault in as they
// are used, as always.
class LargeBlockFaulter {
public:
    LargeBlockFaulter() = default;
    ~LargeBlockFaulter() { finish(); }
    LargeBlockFaulter(LargeBlockFaulter const&) = delete;
    LargeBlockFaulter& operator=(LargeBlockFaulter const&) = delete;

    // Faults these blocks in, after the ones given before.
    void start(std::vector<void*> blocks);
    // Memory that is not a large block: the whole pages inside [begin, begin + bytes). Faulting
    // in never writes, so the owner may fill the memory meanwhile, and even free it: a page
    // given back to the system stops the helper, one reused by the heap keeps its contents.
    struct Range {
        void* begin;
        std::size_t bytes;
    };
    void start(std::vector<Range> ranges);
    // Waits until the helper is done: before any block given goes back to the heap.
    void finish();

private:
    std::thread helper;
};

} // namespace qvl

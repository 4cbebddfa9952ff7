#pragma once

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
    // Waits until the helper is done: before any block given goes back to the heap.
    void finish();

private:
    std::thread helper;
};

} // namespace qvl

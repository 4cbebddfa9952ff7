#pragma once

#include <cstddef>

namespace qvl {

// One block of raw memory for a pool of many small records (bricks, tree nodes): 2 MiB, aligned
// to 2 MiB and, on Linux, offered to the kernel for transparent huge pages. Filling a
// million-brick world touches a few hundred megabytes; in 4 KiB pages that is tens of thousands
// of page faults, which cost more than the bricks' own work on a virtual machine.
class LargeBlock {
public:
    static constexpr std::size_t bytes = std::size_t{2} << 20;

    LargeBlock();
    ~LargeBlock();
    LargeBlock(LargeBlock const&) = delete;
    LargeBlock& operator=(LargeBlock const&) = delete;

    void* data() const { return memory; }

private:
    void* memory;
};

} // namespace qvl

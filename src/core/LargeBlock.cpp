#include "core/LargeBlock.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvl {

LargeBlock::LargeBlock() : memory(std::aligned_alloc(bytes, bytes)) {
    if (!memory)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the block works the same.
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
}

LargeBlock::~LargeBlock() { std::free(memory); }

} // namespace qvl

#pragma once

namespace qvl {

// Asks the processor for the cache line that holds `place`, which may be any address (a
// prefetch never faults). GCC counts a bare __builtin_prefetch as no effect at all, so a
// function that only prefetches looks like one that does nothing, and its callers' calls to it
// are dropped: the brick store's removal lost every one of its prefetches that way. The empty
// volatile statement keeps the request, and so every call that makes it.
inline void prefetchLine(void const* place) {
    __builtin_prefetch(place);
    asm volatile("" : : "r"(place));
}

} // namespace qvl

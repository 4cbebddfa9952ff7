#pragma once

#include <cstddef>

namespace qvl {

// ENet's memory, given to it before it starts. ENet makes one small command for every fragment
// of every packet it sends to every peer (a 50 KB image to 31 players is about 1,200 of them)
// and frees each when its peer acknowledges it. From the C library's heap those blocks come back
// scattered and cold, and each allocation waits on a cache miss to find the next; taken in turn
// from one ring of equal blocks they lie one after another, so the processor fetches them ahead.
// Larger requests, and small ones while the ring has no free block near its cursor, go to the
// C library. Safe from any thread.
class EnetMemory {
public:
    // The largest request the ring serves: ENet's commands (96 bytes in ENet 1.3.17), its
    // acknowledgements and its packet records fit.
    static constexpr size_t blockBytes = 96;
    static constexpr size_t blockCount = 8192;
    // How many blocks past the cursor an allocation looks at before it asks the C library.
    static constexpr size_t probeBlocks = 64;

    // Gives ENet this memory (once per process; ENet then keeps it for good) and starts ENet.
    // False when ENet could not start. Blocks that ENet took from the C library before are
    // freed there, so starting after a plain enet_initialize is safe.
    static bool startEnet();

    // ENet's allocation and release; public for tests.
    static void* allocate(size_t bytes);
    static void release(void* block);
    // True when the block is one of the ring's.
    static bool holds(void const* block);
};

} // namespace qvl

#include "core/EnetMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <enet/enet.h>

namespace qvl {

namespace {

// Static storage: there from the program's start, so no allocation can come before the ring
// exists, and its pages are only made when first used.
alignas(64) unsigned char enetRing[EnetMemory::blockCount * EnetMemory::blockBytes];
std::atomic<uint8_t> enetRingTaken[EnetMemory::blockCount];
// Where the next allocation starts looking. Only a hint: threads that race on it each still
// claim their block with an atomic exchange.
std::atomic<size_t> enetRingCursor{0};

void* enetMalloc(size_t bytes) { return EnetMemory::allocate(bytes); }
void enetFree(void* block) { EnetMemory::release(block); }

} // namespace

void* EnetMemory::allocate(size_t bytes) {
    if (bytes <= blockBytes) {
        size_t const start = enetRingCursor.load(std::memory_order_relaxed);
        for (size_t step = 0; step < probeBlocks; step++) {
            size_t const index = (start + step) % blockCount;
            if (!enetRingTaken[index].load(std::memory_order_relaxed) &&
                !enetRingTaken[index].exchange(1, std::memory_order_acquire)) {
                enetRingCursor.store(index + 1, std::memory_order_relaxed);
                return enetRing + index * blockBytes;
            }
        }
        // A stretch held by long-lived blocks: the next allocation looks beyond it.
        enetRingCursor.store(start + probeBlocks, std::memory_order_relaxed);
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void EnetMemory::release(void* block) {
    if (holds(block))
        enetRingTaken[(static_cast<unsigned char*>(block) - enetRing) / blockBytes].store(0, std::memory_order_release);
    else
        std::free(block);
}

bool EnetMemory::holds(void const* block) {
    auto const* at = static_cast<unsigned char const*>(block);
    return at >= enetRing && at < enetRing + sizeof(enetRing);
}

bool EnetMemory::startEnet() {
    static std::once_flag given;
    static bool accepted = false;
    std::call_once(given, [] {
        ENetCallbacks callbacks{};
        callbacks.malloc = enetMalloc;
        callbacks.free = enetFree;
        accepted = enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
    });
    return accepted && enet_initialize() == 0;
}

} // namespace qvl

#pragma once

#include <cstdint>
#include <vector>

namespace qvl::bricks {

class Brick;
class BrickChunk;

// The bricks of a bulk load whose pieces wait for its end (see BrickHolder::BulkLoad), each
// chunk's in the order they came, and the chunks in the order each took its first. One list for
// every chunk, kept from load to load: a joining client's packets each bring a few bricks to
// dozens of chunks, and a list of each chunk's own was grown and freed again in every packet,
// heap work that slowed as the world's heap grew. A chunk links its own entries (see
// BrickChunk::waiting).
class BrickWaitingList {
public:
    void add(BrickChunk& chunk, Brick* brick);
    // Appends the chunk's waiting bricks, in the order they came, to `out`; the chunk keeps its
    // place among the chunks, with none waiting.
    void take(BrickChunk& chunk, std::vector<Brick*>& out);
    // Before the chunk is freed.
    void forget(BrickChunk& chunk);
    // The chunks that took waiting bricks in this load, in order; null where one was freed.
    std::vector<BrickChunk*> const& chunks() const { return order; }
    // Forgets every brick and chunk; the chunks still listed must be alive.
    void clear();

private:
    struct Entry {
        Brick* brick;
        uint32_t next;
    };
    std::vector<Entry> entries;
    std::vector<BrickChunk*> order;
};

} // namespace qvl::bricks

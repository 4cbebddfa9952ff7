/*
 * Records which cells of the brick grid are filled, so that a box can be tested for overlap
 * without looking at other bricks. Space is split into blocks of 8 × 8 × 8 cells, created on first
 * use and found through an open-addressing hash table; each layer of a block is one 64-bit mask.
 * taken asks about a box and take marks it, both walking the blocks through forEachBlock. Work and
 * block count are limited in proportion to the bricks held; past a limit givenUp is set and both
 * methods stop giving answers.
 */
#include "bricks/BrickCellGrid.h"

#include <algorithm>

namespace qvl::bricks {

namespace {

// Block visits allowed before the bricks pay their own way, and then per brick held: ordinary
// bricks visit one to a few blocks, a 64 × 64 baseplate about 80.
constexpr uint64_t workBeforeBricks = uint64_t{1} << 22;
constexpr uint64_t workPerBrick = 256;
// Blocks allowed before the bricks pay their own way, and then per brick held.
constexpr std::size_t blocksBeforeBricks = std::size_t{1} << 16;
constexpr std::size_t blocksPerBrick = 2;

// Eight cells a side make a layer exactly 64 bits; layerMask and the bit index x + 8 * z rely on
// that size.
constexpr int blockShift = 3;
constexpr int blockMask = (1 << blockShift) - 1;

glm::ivec3 blockOf(glm::ivec3 const& cell) {
    // The shift rounds down for negative cells as well: cell -1 lies in block -1, at bit 7.
    return {cell.x >> blockShift, cell.y >> blockShift, cell.z >> blockShift};
}

uint64_t hashOf(glm::ivec3 const& key) {
    uint64_t hash = static_cast<uint64_t>(static_cast<uint32_t>(key.x)) * 0x9E3779B97F4A7C15ull ^
                    static_cast<uint64_t>(static_cast<uint32_t>(key.y)) * 0xC2B2AE3D27D4EB4Full ^
                    static_cast<uint64_t>(static_cast<uint32_t>(key.z)) * 0x165667B19E3779F9ull;
    // Multiplying carries bits only upward, while the table index uses the low ones, so higher
    // bits are folded down here.
    return hash ^ (hash >> 29);
}

// Bits x0..x1 of each row z0..z1 of an 8 × 8 layer.
uint64_t layerMask(int x0, int x1, int z0, int z1) {
    // For x 2 to 4 this is 0xFF >> 5 = 7, shifted to 0x1C; over rows 0 and 1 the mask becomes
    // 0x1C1C.
    uint64_t row = (uint64_t{0xFF} >> (7 - (x1 - x0))) << x0;
    uint64_t mask = 0;
    for (int z = z0; z <= z1; z++)
        mask |= row << (8 * z);
    return mask;
}

} // namespace

// The slot count must be a power of two because find masks the hash with size - 1.
BrickCellGrid::BrickCellGrid(std::size_t expectedBricks) : slots(4096), baseWork(workBeforeBricks) {
    // A million-brick load of small bricks needs about a block for every 16 to 64 bricks.
    blocks.reserve(std::min<std::size_t>(expectedBricks / 16, blocksBeforeBricks));
}

// Adds the cost of a walk before it is made: one per block touched, plus one per cell when a
// CellTest is used. Work only accumulates here, and once it passes the allowance each later call
// is refused too.
bool BrickCellGrid::charge(glm::ivec3 const& min, glm::ivec3 const& max, bool cellByCell) {
    if (givenUp)
        return false;
    glm::ivec3 low = blockOf(min), high = blockOf(max);
    uint64_t span = uint64_t(int64_t(high.x) - low.x + 1) * uint64_t(int64_t(high.y) - low.y + 1) *
                    uint64_t(int64_t(high.z) - low.z + 1);
    if (cellByCell)
        span += uint64_t(int64_t(max.x) - min.x + 1) * uint64_t(int64_t(max.y) - min.y + 1) *
                uint64_t(int64_t(max.z) - min.z + 1);
    work += span;
    if (work > baseWork + workPerBrick * bricks)
        givenUp = true;
    return !givenUp;
}

BrickCellGrid::Block* BrickCellGrid::find(glm::ivec3 const& key, bool create) {
    // A brick is looked up twice (taken, then take), and its neighbours in a save mostly share
    // its blocks.
    if (lastBlock != emptySlot && key == lastKey)
        return &blocks[lastBlock];
    std::size_t mask = slots.size() - 1;
    for (std::size_t at = hashOf(key) & mask;; at = (at + 1) & mask) {
        Slot& slot = slots[at];
        if (slot.block == emptySlot) {
            if (!create)
                return nullptr;
            // take counts its brick before walking, so that brick's own two blocks are already in
            // this limit.
            if (blocks.size() >= blocksBeforeBricks + blocksPerBrick * bricks) {
                givenUp = true;
                return nullptr;
            }
            slot.key = key;
            slot.block = static_cast<uint32_t>(blocks.size());
            blocks.emplace_back();
            Block* block = &blocks.back();
            // Keeping the table at most half full guarantees an empty slot, which ends the probing
            // loop. grow replaces slots, so the slot reference is dead afterwards, but blocks does
            // not move and the block pointer holds until another block is added.
            if (blocks.size() * 2 > slots.size())
                grow();
            lastKey = key;
            lastBlock = static_cast<uint32_t>(blocks.size() - 1);
            return block;
        }
        if (slot.key == key) {
            lastKey = key;
            lastBlock = slot.block;
            return &blocks[slot.block];
        }
    }
}

void BrickCellGrid::grow() {
    std::vector<Slot> old(slots.size() * 2);
    // After the swap, slots is the empty table of twice the size and old holds the entries, which
    // need new places because the mask changed.
    old.swap(slots);
    std::size_t mask = slots.size() - 1;
    for (Slot const& slot : old) {
        if (slot.block == emptySlot)
            continue;
        std::size_t at = hashOf(slot.key) & mask;
        while (slots[at].block != emptySlot)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
}

// Visits each block the inclusive box touches with the box's part in local coordinates: x 6 to 17
// gives 6 to 7, 0 to 7 and 0 to 1. True means that the visitor stopped the walk or that the grid
// gave up, so callers check givenUp.
template <typename Visit>
bool BrickCellGrid::forEachBlock(glm::ivec3 const& min, glm::ivec3 const& max, bool create, Visit const& visit) {
    glm::ivec3 low = blockOf(min), high = blockOf(max);
    for (int by = low.y; by <= high.y; by++) {
        int y0 = by == low.y ? (min.y & blockMask) : 0, y1 = by == high.y ? (max.y & blockMask) : blockMask;
        for (int bz = low.z; bz <= high.z; bz++) {
            int z0 = bz == low.z ? (min.z & blockMask) : 0, z1 = bz == high.z ? (max.z & blockMask) : blockMask;
            for (int bx = low.x; bx <= high.x; bx++) {
                int x0 = bx == low.x ? (min.x & blockMask) : 0, x1 = bx == high.x ? (max.x & blockMask) : blockMask;
                Block* block = find({bx, by, bz}, create);
                if (!block) {
                    if (givenUp)
                        return true;
                    continue;
                }
                glm::ivec3 origin(bx * (1 << blockShift), by * (1 << blockShift), bz * (1 << blockShift));
                if (visit(*block, glm::ivec3(x0, y0, z0), glm::ivec3(x1, y1, z1), origin))
                    return true;
            }
        }
    }
    return false;
}

std::optional<bool> BrickCellGrid::taken(glm::ivec3 const& min, glm::ivec3 const& max, CellTest const* fills) {
    if (!charge(min, max, fills != nullptr))
        return std::nullopt;
    bool found =
        forEachBlock(min, max, false, [&](Block const& block, glm::ivec3 low, glm::ivec3 high, glm::ivec3 origin) {
            if (!fills) {
                uint64_t mask = layerMask(low.x, high.x, low.z, high.z);
                for (int y = low.y; y <= high.y; y++)
                    if (block.layers[y] & mask)
                        return true;
                return false;
            }
            // The stored bit is tested first, so the CellTest is called only for cells already
            // filled.
            for (int y = low.y; y <= high.y; y++)
                for (int z = low.z; z <= high.z; z++)
                    for (int x = low.x; x <= high.x; x++)
                        if ((block.layers[y] >> (x + 8 * z) & 1) && (*fills)(origin.x + x, origin.y + y, origin.z + z))
                            return true;
            return false;
        });
    if (givenUp)
        return std::nullopt;
    return found;
}

// Marks cells without checking for overlap. If the grid gives up midway, the cells marked so far
// stay marked and the result is false.
bool BrickCellGrid::take(glm::ivec3 const& min, glm::ivec3 const& max, CellTest const* fills) {
    if (!charge(min, max, fills != nullptr))
        return false;
    bricks++;
    forEachBlock(min, max, true, [&](Block& block, glm::ivec3 low, glm::ivec3 high, glm::ivec3 origin) {
        if (!fills) {
            uint64_t mask = layerMask(low.x, high.x, low.z, high.z);
            for (int y = low.y; y <= high.y; y++)
                block.layers[y] |= mask;
            return false;
        }
        for (int y = low.y; y <= high.y; y++)
            for (int z = low.z; z <= high.z; z++)
                for (int x = low.x; x <= high.x; x++)
                    if ((*fills)(origin.x + x, origin.y + y, origin.z + z))
                        block.layers[y] |= uint64_t{1} << (x + 8 * z);
        return false;
    });
    return !givenUp;
}

} // namespace qvl::bricks

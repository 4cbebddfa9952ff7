#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::bricks {

// The cells taken by the bricks of one load, as a sparse bitmap: blocks of 8 × 8 × 8 cells (one
// cache line each) found through a hash table. While a load's tree is built on another thread,
// the store asks this instead of the tree whether a new brick shares a cell with an earlier one;
// the answer is the same, since both ask whether a cell is filled twice.
//
// Its work and memory are capped by the bricks it holds (huge bricks touch many blocks): past
// the cap it gives up for good (answers nullopt / false), and the store asks the tree again.
class BrickCellGrid {
public:
    // Whether the brick fills a cell of its box; null for a box that fills all of them.
    using CellTest = std::function<bool(int x, int y, int z)>;

    // Bricks taken before the work cap starts to grow with them.
    explicit BrickCellGrid(std::size_t expectedBricks);

    // Whether a cell of the inclusive box that `fills` accepts is taken; nullopt once the grid
    // gave up.
    std::optional<bool> taken(glm::ivec3 const& min, glm::ivec3 const& max, CellTest const* fills);
    // Takes those cells for one more brick; false when the grid gave up instead (then it
    // answers nothing any more).
    bool take(glm::ivec3 const& min, glm::ivec3 const& max, CellTest const* fills);
    bool gaveUp() const { return givenUp; }
    std::size_t numBlocks() const { return blocks.size(); }

private:
    struct alignas(64) Block {
        // One 8 × 8 layer of cells per y, bit x + 8 z.
        uint64_t layers[8] = {};
    };
    struct Slot {
        glm::ivec3 key{0};
        uint32_t block = emptySlot;
    };
    static constexpr uint32_t emptySlot = UINT32_MAX;

    // Charges the work of visiting a box (its blocks, and its cells with a cell test); false
    // when that passes the cap, which gives the grid up.
    bool charge(glm::ivec3 const& min, glm::ivec3 const& max, bool cellByCell);
    // The block at those block coordinates; null when absent and not `create`.
    Block* find(glm::ivec3 const& key, bool create);
    void grow();
    // Calls visit(block, layer mask, y0, y1, block origin) for every block the box meets; stops
    // when it answers true, and answers whether it did.
    template <typename Visit>
    bool forEachBlock(glm::ivec3 const& min, glm::ivec3 const& max, bool create, Visit const& visit);

    std::vector<Slot> slots;
    std::vector<Block> blocks;
    // The block found last.
    glm::ivec3 lastKey{0};
    uint32_t lastBlock = emptySlot;
    std::size_t bricks = 0;
    uint64_t work = 0;
    uint64_t baseWork;
    bool givenUp = false;
};

} // namespace qvl::bricks

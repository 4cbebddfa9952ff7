// Loads of many bricks at once: room made from the stated count, bodies collected for one build
// at the end, and the tree built on a thread beside the load.
#include "bricks/BrickHolder.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bricks/BrickCellGrid.h"
#include "bricks/BrickSlab.h"
#include "core/Logger.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::bricks {

namespace {

// Below this many bricks a load is over in a few milliseconds: not worth a thread.
constexpr size_t minBricksBesideTree = 4096;
// Room that a small load (a joining client's packet brings 59 bricks) reserves beyond its own
// bricks: the next block of bricks and of tree nodes is made while some thousands of places are
// still free, so that its helper has faulted it in before the bricks reach it. Reserved only
// when the room left falls below it, this costs no more than one block of each.
constexpr size_t smallLoadHeadStart = 16384;
// A list at least this long has its next room made ahead (BrickHolder::nextList): moving half a
// megabyte of pointers into fresh pages already cost the packet that did it more than all else.
constexpr size_t minListMadeAhead = 65536;

} // namespace

BrickHolder::BulkLoad::BulkLoad(BrickHolder& holder, size_t expectedBricks) : holder(holder) {
    if (holder.locked) {
        refused = true;
        error("Can't load bricks while they're locked, see setBricksLocked");
        return;
    }
    // A joining client runs one small load per packet: room grows by doubling, never to the exact
    // count, or every packet would copy the whole list.
    auto& list = holder.bricks;
    size_t const listRoom = list.size() + expectedBricks;
    if (listRoom > list.capacity()) {
        if (holder.nextList.capacity() >= listRoom) {
            holder.nextListFaulter.finish();
            holder.nextList.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
            list.swap(holder.nextList);
            holder.nextList = decltype(holder.nextList)();
        } else {
            list.reserve(std::max(listRoom, 2 * list.capacity()));
            // A room made ahead that this load outgrew is
            // given back, so that the next one can be made.
            if (holder.nextList.capacity() != 0) {
                holder.nextListFaulter.finish();
                holder.nextList = decltype(holder.nextList)();
            }
        }
    }
    // Every block first, then the helpers that fault them in (see BrickSlab::reserve).
    reservedAhead = expectedBricks < minBricksBesideTree;
    size_t const ahead = reservedAhead ? expectedBricks + smallLoadHeadStart : expectedBricks;
    bool const listAhead = reservedAhead && list.capacity() >= minListMadeAhead && holder.nextList.capacity() == 0 &&
                           list.size() + ahead > list.capacity();
    if (listAhead)
        holder.nextList.reserve(2 * list.capacity());
    BrickSlab::reserve(ahead, false);
    holder.byId.reserve(holder.nextId, expectedBricks);
    holder.syncTree();
    holder.tree.reserve(ahead, false);
    BrickSlab::faultReserved();
    holder.tree.faultReserved();
    if (listAhead)
        holder.nextListFaulter.start(std::vector<LargeBlockFaulter::Range>{
            {holder.nextList.data(), holder.nextList.capacity() * sizeof(holder.nextList[0])}});
    // On a virtual machine each fresh page costs the loading thread microseconds: the list and
    // the id array (megabytes for a large load) come in on a helper as well.
    if (expectedBricks >= minBricksBesideTree)
        faulter.start(std::vector<LargeBlockFaulter::Range>{
            {list.data() + list.size(), (list.capacity() - list.size()) * sizeof(list[0])}, holder.byId.spareRoom()});
    holder.bulkLoads++;
    if (holder.world)
        holder.world->beginFixedBatch();
    holder.startTreeBeside(expectedBricks);
}

BrickHolder::BulkLoad::~BulkLoad() {
    if (refused)
        return;
    if (--holder.bulkLoads == 0) {
        // The chunks take their pieces while the tree's thread catches up.
        if (holder.world)
            holder.settleWaitingChunks();
        try {
            holder.stopTreeBeside();
        } catch (std::exception const& failure) {
            error(std::string("BrickHolder: building the tree of a load failed: ") + failure.what());
        }
        holder.tree.releaseReserve(reservedAhead ? 1 : 0);
    }
    if (holder.world)
        holder.world->endFixedBatch();
}

void BrickHolder::startTreeBeside(size_t expectedBricks) {
    // Only into an empty store: the bitmap knows nothing of bricks from before the load.
    if (treeFeeder || !bricks.empty() || expectedBricks < minBricksBesideTree ||
        std::thread::hardware_concurrency() < 2)
        return;
    followCatalogue();
    loadCellsTypesCount = typesLoadCount;
    try {
        loadCells = std::make_unique<BrickCellGrid>(expectedBricks);
        treeFeeder = std::make_unique<BrickTreeFeeder>(tree);
    } catch (std::system_error const&) {
        // No thread to spare: the tree is built on this one.
        loadCells.reset();
    } catch (std::bad_alloc const&) {
        // No room for the bitmap: the same, rather than leaving the load half begun.
        loadCells.reset();
        treeFeeder.reset();
    }
}

void BrickHolder::syncTree() const {
    if (treeFeeder)
        treeFeeder->sync();
}

void BrickHolder::stopTreeBeside() {
    if (!treeFeeder)
        return;
    std::unique_ptr<BrickTreeFeeder> feeder = std::move(treeFeeder);
    loadCells.reset();
    feeder->sync();
}

// Calls `use` with the brick's cell test for the bitmap: null for a plain box, so that the
// common brick costs no std::function.
template <typename Use>
auto BrickHolder::withCellTest(Brick const& brick, Use const& use) {
    SpecialBrickType const* type = shapeTypeOf(brick);
    if (!type)
        return use(nullptr);
    BrickCellGrid::CellTest fills = [&](int x, int y, int z) { return cellFilled(brick, type, x, y, z); };
    return use(&fills);
}

bool BrickHolder::overlapsForPlanting(Brick const& brick) {
    // The bitmap holds the cells that the bricks' types filled when they came: a reloaded
    // catalogue may have changed them since.
    if (loadCells && typesLoadCount != loadCellsTypesCount)
        stopTreeBeside();
    if (!loadCells)
        return overlaps(brick);
    std::optional<bool> answer = withCellTest(brick, [&](BrickCellGrid::CellTest const* fills) {
        return loadCells->taken(brick.cellMin(), brick.cellMax(), fills);
    });
    if (answer)
        return *answer;
    stopTreeBeside();
    return overlaps(brick);
}

bool BrickHolder::takeLoadCells(Brick const& brick) {
    return withCellTest(brick, [&](BrickCellGrid::CellTest const* fills) {
        return loadCells->take(brick.cellMin(), brick.cellMax(), fills);
    });
}

} // namespace qvl::bricks

// The brick store's planting (with the overlap check), box queries and removals at 100,000 and
// 1,000,000 bricks, with and without physics bodies, beside the same operations on
// Boost.Geometry's R*-tree as a yardstick. Each benchmark also reports the heap bytes per brick.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "simulation/PhysicsWorld.h"

namespace {

using qvl::bricks::Brick;
using qvl::bricks::BrickHolder;

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BoostPoint = bg::model::point<int, 3, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using BoostValue = std::pair<BoostBox, uint32_t>;
using BoostTree = bgi::rtree<BoostValue, bgi::rstar<16>>;
// The same split rule and node size as our tree, to tell the rule's cost from the code's.
using BoostQuadraticTree = bgi::rtree<BoostValue, bgi::quadratic<8, 4>>;

// Bricks that never overlap, in random order: each sits inside its own 8×8×8 cell of a coarse
// grid that is half full, so planting all of them succeeds and every overlap check is real.
struct Workload {
    std::vector<Brick> bricks;
    std::vector<std::pair<glm::ivec3, glm::ivec3>> queries;
    std::vector<uint32_t> removals; // indices into bricks, a tenth of them
};

// Builds the workload for a count once and keeps it for the life of the program. The count is also
// the seed, so the store and Boost benchmarks of one size work on the same bricks, queries and
// removals. References stay good when another size is added, since a std::map does not move its
// elements.
Workload const& workload(size_t count) {
    static std::map<size_t, Workload> cache;
    Workload& work = cache[count];
    if (!work.bricks.empty())
        return work;
    std::mt19937 random(static_cast<unsigned>(count));
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int const layers = 8;
    // At least twice as many cells as bricks: for 100000 bricks, 200000 / 8 = 25000 cells a layer,
    // whose root 158.1 rounds up to side 159, giving 159 * 159 * 8 = 202248 cells.
    int const side = static_cast<int>(std::ceil(std::sqrt(2.0 * static_cast<double>(count) / layers)));
    std::vector<uint32_t> cells(static_cast<size_t>(side) * side * layers);
    for (uint32_t i = 0; i < cells.size(); i++)
        cells[i] = i;
    // Taking the first count cells of a shuffled list gives every brick a different cell without
    // retries.
    std::shuffle(cells.begin(), cells.end(), random);
    work.bricks.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t cell = cells[i];
        // Unpacks the cell number, x fastest, then z, then the layer: with side 159, cell 25441 is
        // 1 + 159 * (1 + 159 * 1), so cx, cz and cy are all 1.
        int cx = static_cast<int>(cell % side), cz = static_cast<int>(cell / side % side),
            cy = static_cast<int>(cell / side / side);
        Brick brick;
        brick.width = static_cast<uint8_t>(uniform(1, 6));
        brick.length = static_cast<uint8_t>(uniform(1, 6));
        brick.height = static_cast<uint8_t>(uniform(1, 6));
        brick.angle = static_cast<uint8_t>(uniform(0, 3));
        // The sizes and the angle are set before the extents are asked for. An extent of 6 leaves
        // offsets 0 to 2, so the brick ends within its 8 studs. Subtracting side / 2 centres the
        // field: with side 159, cx 0 starts at -79 * 8 = -632.
        brick.x = (cx - side / 2) * 8 + uniform(0, 8 - brick.xExtent());
        brick.y = cy * 8 + uniform(0, 8 - brick.height);
        brick.z = (cz - side / 2) * 8 + uniform(0, 8 - brick.zExtent());
        work.bricks.push_back(brick);
    }
    // Half the field's width, side * 8 / 2. Queries start anywhere across the field and up to 64
    // high, and reach 0 to 15 further along each axis, so some may lie partly or wholly outside
    // the bricks.
    int const half = side * 4;
    for (int i = 0; i < 100000; i++) {
        glm::ivec3 min(uniform(-half, half), uniform(0, layers * 8), uniform(-half, half));
        glm::ivec3 max = min + glm::ivec3(uniform(0, 15), uniform(0, 15), uniform(0, 15));
        work.queries.emplace_back(min, max);
    }
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; i++)
        order[i] = i;
    // The removals are the first tenth of a shuffled permutation, so no index comes twice and each
    // removal finds its brick still there.
    std::shuffle(order.begin(), order.end(), random);
    work.removals.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count / 10));
    return work;
}

// Adds the separately mapped blocks (hblkhd) to the bytes in use: glibc serves large requests by
// mapping, and uordblks leaves those out.
size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Boost's intersects also reports boxes that merely touch, so a corner one past the brick's last
// cell would make neighbours count as overlapping.
BoostBox boxOf(Brick const& brick) {
    glm::ivec3 min = brick.cellMin(), max = brick.cellMax();
    return BoostBox(BoostPoint(min.x, min.y, min.z), BoostPoint(max.x, max.y, max.z));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A store (with physics bodies when asked) holding every brick of the workload.
struct FilledStore {
    // Members are made in the order declared below: types and world come before store, which is
    // handed both. They are destroyed in reverse, so the store goes while the other two still
    // exist. Without bodies the world is null.
    explicit FilledStore(size_t count, bool withBodies)
        : world(withBodies ? std::make_shared<qvl::simulation::PhysicsWorld>() : nullptr),
          store(world, &types, nullptr) {
        for (Brick const& brick : workload(count).bricks)
            store.add(brick);
    }
    qvl::bricks::BrickTypes types;
    std::shared_ptr<qvl::simulation::PhysicsWorld> world;
    BrickHolder store;
};

void BM_StorePlant(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    bool withBodies = state.range(1) != 0;
    Workload const& work = workload(count);
    for (auto _ : state) {
        // Read after the workload exists but before the world and the types, so bytes_per_brick
        // takes in the store, its types and its physics world, but not the workload's own bricks.
        size_t before = heapInUse();
        auto world = withBodies ? std::make_shared<qvl::simulation::PhysicsWorld>() : nullptr;
        qvl::bricks::BrickTypes types;
        auto store = std::make_unique<BrickHolder>(world, &types, nullptr);
        auto start = std::chrono::steady_clock::now();
        for (Brick const& brick : work.bricks)
            benchmark::DoNotOptimize(store->add(brick));
        state.SetIterationTime(secondsSince(start));
        // The workload has no overlaps, so a smaller store means add refused a brick and the time
        // is not that of count plantings.
        if (store->size() != count)
            state.SkipWithError("a planting was refused");
        state.counters["bytes_per_brick"] = static_cast<double>(heapInUse() - before) / static_cast<double>(count);
        store.reset();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_BoostPlant(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    Workload const& work = workload(count);
    for (auto _ : state) {
        size_t before = heapInUse();
        auto tree = std::make_unique<BoostTree>();
        auto start = std::chrono::steady_clock::now();
        uint32_t id = 0;
        for (Brick const& brick : work.bricks) {
            BoostBox box = boxOf(brick);
            bool overlap = false;
            // The tree itself accepts overlapping boxes, so the check is a query before each
            // insert. It runs to its end even after a hit, but this workload gives none.
            tree->query(bgi::intersects(box),
                        boost::make_function_output_iterator([&](BoostValue const&) { overlap = true; }));
            if (!overlap)
                tree->insert({box, id++});
        }
        state.SetIterationTime(secondsSince(start));
        if (tree->size() != count)
            state.SkipWithError("a planting was refused");
        // Boxes and ids only: the tree holds no other brick data, unlike the store behind
        // BM_StorePlant's figure.
        state.counters["bytes_per_brick"] = static_cast<double>(heapInUse() - before) / static_cast<double>(count);
        tree.reset();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_StoreQuery(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    Workload const& work = workload(count);
    FilledStore filled(count, false);
    // Adds up over all iterations, each of which runs all 100000 queries, hence the division by
    // both below.
    size_t found = 0;
    for (auto _ : state) {
        for (auto const& [min, max] : work.queries)
            filled.store.forEachInBox(min, max, [&](Brick*) { found++; });
    }
    benchmark::DoNotOptimize(found);
    state.counters["bricks_per_query"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() * work.queries.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.queries.size()));
}

// Fills the tree outside the timed loop, so the split rules are compared by query time alone. The
// boxes asked for are those of BM_StoreQuery, so the bricks_per_query figures of one size can be
// held against each other.
template <typename Tree>
void BM_BoostQuery(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    Workload const& work = workload(count);
    Tree tree;
    uint32_t id = 0;
    for (Brick const& brick : work.bricks)
        tree.insert({boxOf(brick), id++});
    size_t found = 0;
    for (auto _ : state) {
        for (auto const& [min, max] : work.queries) {
            BoostBox box(BoostPoint(min.x, min.y, min.z), BoostPoint(max.x, max.y, max.z));
            tree.query(bgi::intersects(box), boost::make_function_output_iterator([&](BoostValue const&) { found++; }));
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["bricks_per_query"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() * work.queries.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.queries.size()));
}

void BM_StoreRemove(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    bool withBodies = state.range(1) != 0;
    Workload const& work = workload(count);
    for (auto _ : state) {
        // Removal uses up the bricks, so each iteration fills a new store, untimed. The timed loop
        // includes the find that turns an id into a brick.
        FilledStore filled(count, withBodies);
        // Bricks are planted in workload order, so brick i has id i.
        auto start = std::chrono::steady_clock::now();
        for (uint32_t index : work.removals)
            filled.store.remove(filled.store.find(index), false);
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.removals.size()));
}

void BM_BoostRemove(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    Workload const& work = workload(count);
    for (auto _ : state) {
        BoostTree tree;
        uint32_t id = 0;
        for (Brick const& brick : work.bricks)
            tree.insert({boxOf(brick), id++});
        auto start = std::chrono::steady_clock::now();
        // Boost removes by value, so both the box and the id must equal what was inserted; the id
        // is the workload index because the bricks went in in order. Working out the box falls
        // inside the time.
        for (uint32_t index : work.removals)
            tree.remove(BoostValue{boxOf(work.bricks[index]), index});
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.removals.size()));
}

// Sizes, then 1 for a store with physics bodies (the game's case) and 0 for the bare indexes.
BENCHMARK(BM_StorePlant)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostPlant)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreQuery)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostQuery, BoostTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostQuery, BoostQuadraticTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// A removal run takes a few milliseconds (tens at a million bricks), and a single one swung by
// half with where the fill's memory landed: each size fills and removes several times over, and
// the time reported is their mean.
BENCHMARK(BM_StoreRemove)
    ->ArgsProduct({{100000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRemove)
    ->ArgsProduct({{1000000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostRemove)->Arg(100000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostRemove)->Arg(1000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

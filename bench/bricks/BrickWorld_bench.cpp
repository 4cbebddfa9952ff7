// A million-brick world on the game's own path: a binary save and a Blockland save loaded into a
// brick store with (and without) a physics world, the first physics step after the load, and the
// idle step with the bricks' bodies and 200 awake bodies beside the same step with no bricks; and
// a million bricks planted one by one at random (a few bricks a chunk): their memory, the idle
// step on them, and the steps while bodies fall asleep beside them. Each benchmark reports heap
// bytes per brick where memory matters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include "BenchFixtures.h"
#include <btBulletDynamicsCommon.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "simulation/PhysicsWorld.h"

namespace {

using namespace qvl;
using Clock = std::chrono::steady_clock;

constexpr int side = 1000; // the world is side × side one-stud bricks
constexpr int brickCount = side * side;
constexpr int awakeBodies = 200;
constexpr float tickMs = 25.0f;

void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

size_t heapInUse() {
    struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the calling thread: a step's own work, without the time the machine's
// other load took the processor away from it.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The median of `times`, and the longest and the number above twice the median, into counters
// named with `prefix`.
void reportSteps(benchmark::State& state, std::string const& prefix, std::vector<double> const& times) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    state.counters[prefix + "median_step_ms"] = median;
    state.counters[prefix + "max_step_ms"] = sorted.back();
    state.counters[prefix + "max_vs_median"] = sorted.back() / median;
    state.counters[prefix + "steps_over_2x"] =
        double(std::count_if(times.begin(), times.end(), [&](double ms) { return ms > 2 * median; }));
}

// A flat field of one-stud bricks three plates high, every colour different, every tenth named.
std::string const& millionBrickSave() {
    static std::string bytes = qvl::bench::makeBrickFieldSave(brickCount, side);
    return bytes;
}

// The same field as a Blockland save, written here as text (Blockland's z is up, its x mirrored,
// positions in half studs at the brick's centre).
std::string const& millionBrickBls() {
    static std::string text = [] {
        std::string out =
            "This is a Blockland save file.  You probably shouldn't modify it cause you'll screw it up.\n1\n";
        out += "A field\n";
        for (int i = 0; i < 64; i++)
            out += "0.5 0.25 " + std::to_string(i / 64.0) + " 1.000000\n";
        out += "Linecount " + std::to_string(brickCount) + "\n";
        char line[128];
        for (int i = 0; i < brickCount; i++) {
            int x = i % side - side / 2, z = i / side - side / 2;
            std::snprintf(line, sizeof line, "1x1\" %g %g 0.3 0 0 %d  0 0 0 1 1\n", (-x - 0.5) / 2.0, (z + 0.5) / 2.0,
                          i % 64);
            out += line;
        }
        return out;
    }();
    return text;
}

// A store (with a physics world when asked) holding the field, loaded through the save path.
struct LoadedWorld {
    // `withBricks` false: the physics world and an empty store only.
    explicit LoadedWorld(bool withBodies, bool withBricks = true)
        : world(withBodies ? std::make_shared<simulation::PhysicsWorld>() : nullptr),
          store(std::make_unique<bricks::BrickHolder>(world, &types, nullptr)) {
        if (withBricks)
            loaded = saves::loadQvlBricks(*store, &types, nullptr, std::string_view(millionBrickSave()), "field.qvl", 0,
                                          0, 0);
    }
    ~LoadedWorld() {
        removeAwakeBodies();
        store.reset();
    }

    void removeAwakeBodies() {
        for (auto& body : bodies)
            world->removeBody(body.get());
        bodies.clear();
    }

    // Balls that never sleep, resting at that height around (x, z).
    void addAwakeBodies(float restingHeight, float x, float z) {
        for (int i = 0; i < awakeBodies; i++) {
            btTransform place(
                btQuaternion::getIdentity(),
                btVector3(x + float(i % 20) * 7.3f - 70.0f, restingHeight + 0.5f, z + float(i / 20) * 7.3f - 70.0f));
            btVector3 inertia;
            ball.calculateLocalInertia(1.0f, inertia);
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &ball, inertia);
            info.m_startWorldTransform = place;
            auto body = std::make_unique<btRigidBody>(info);
            body->setActivationState(DISABLE_DEACTIVATION);
            world->dynamicsWorld->addRigidBody(body.get());
            bodies.push_back(std::move(body));
        }
    }

    bricks::BrickTypes types;
    std::shared_ptr<simulation::PhysicsWorld> world;
    std::unique_ptr<bricks::BrickHolder> store;
    btSphereShape ball{0.5f};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    int loaded = 0;
};

void BM_LoadMillionBrickSave(benchmark::State& state) {
    quietLog();
    bool withBodies = state.range(0) != 0;
    millionBrickSave();
    for (auto _ : state) {
        size_t before = heapInUse();
        auto start = Clock::now();
        auto world = std::make_unique<LoadedWorld>(withBodies);
        state.SetIterationTime(msSince(start) / 1000.0);
        if (world->loaded != brickCount)
            state.SkipWithError("not every brick was loaded");
        state.counters["bytes_per_brick"] = double(heapInUse() - before) / brickCount;
        state.counters["bricks/s"] = brickCount / (msSince(start) / 1000.0);
        world.reset();
    }
}
BENCHMARK(BM_LoadMillionBrickSave)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportMillionBrickBls(benchmark::State& state) {
    quietLog();
    bool withBodies = state.range(0) != 0;
    std::string const& text = millionBrickBls();
    for (auto _ : state) {
        bricks::BrickTypes types;
        auto world = withBodies ? std::make_shared<simulation::PhysicsWorld>() : nullptr;
        auto store = std::make_unique<bricks::BrickHolder>(world, &types, nullptr);
        std::istringstream stream(text);
        auto start = Clock::now();
        int loaded = saves::loadBlocklandBricks(*store, types, nullptr, stream, "field.bls", {}, 0, 0, 0);
        double seconds = msSince(start) / 1000.0;
        state.SetIterationTime(seconds);
        if (loaded != brickCount)
            state.SkipWithError("not every brick was imported");
        state.counters["bricks/s"] = brickCount / seconds;
        store.reset();
    }
}
BENCHMARK(BM_ImportMillionBrickBls)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg 0: no bricks at all, the balls on the ground plane; 1: the balls on the field of a million
// bricks (each ball touches the brick below it and the edges of its neighbours, so there are
// more contacts to solve); 2: the field loaded and the balls on the ground plane beside it, which
// shows what the million bodies themselves cost a step. The first tick after the load is
// reported apart; the time is the median of 50 ticks after 200 ticks of settling.
void BM_IdleStep(benchmark::State& state) {
    quietLog();
    bool withBricks = state.range(0) != 0;
    bool onBricks = state.range(0) == 1;
    for (auto _ : state) {
        auto loaded = std::make_unique<LoadedWorld>(true, withBricks);
        if (onBricks)
            loaded->addAwakeBodies(1.2f, 0, 0);
        else
            loaded->addAwakeBodies(0.0f, side, 0);
        auto start = Clock::now();
        loaded->world->step(tickMs);
        state.counters["first_tick_ms"] = msSince(start);
        for (int i = 0; i < 200; i++)
            loaded->world->step(tickMs);
        std::vector<double> ticks;
        for (int i = 0; i < 50; i++) {
            start = Clock::now();
            loaded->world->step(tickMs);
            ticks.push_back(msSince(start));
        }
        std::sort(ticks.begin(), ticks.end());
        double median = (ticks[24] + ticks[25]) / 2;
        state.SetIterationTime(median / 1000.0);
        state.counters["median_tick_ms"] = median;
        state.counters["contact_manifolds"] = loaded->world->dispatcher->getNumManifolds();
        loaded.reset();
    }
}
BENCHMARK(BM_IdleStep)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A million bricks of random sizes up to 4 × 4 studs and 6 plates, each in its own cell of 8 × 8
// studs and 8 plates, the cells picked at random among those of one layer of chunks, 22% of
// them: about 3.6 bricks in each of 277,000 chunks, planted one at a time in random order.
std::vector<bricks::Brick> const& scatteredBricks() {
    static std::vector<bricks::Brick> list = [] {
        int const across = 1054; // cells a side
        int const layers = 4;    // 32 plates: one chunk high
        std::vector<uint32_t> cells(static_cast<size_t>(across) * across * layers);
        std::iota(cells.begin(), cells.end(), 0u);
        std::mt19937 random(11);
        std::shuffle(cells.begin(), cells.end(), random);
        auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        std::vector<bricks::Brick> out(brickCount);
        for (size_t i = 0; i < out.size(); i++) {
            uint32_t cell = cells[i];
            int cx = static_cast<int>(cell % across), cz = static_cast<int>(cell / across % across),
                cy = static_cast<int>(cell / across / across);
            bricks::Brick& brick = out[i];
            brick.width = static_cast<uint8_t>(uniform(1, 4));
            brick.length = static_cast<uint8_t>(uniform(1, 4));
            brick.height = static_cast<uint8_t>(uniform(1, 6));
            brick.angle = static_cast<uint8_t>(uniform(0, 3));
            brick.x = (cx - across / 2) * 8 + uniform(0, 8 - brick.xExtent());
            brick.y = cy * 8 + uniform(0, 8 - brick.height);
            brick.z = (cz - across / 2) * 8 + uniform(0, 8 - brick.zExtent());
        }
        return out;
    }();
    return list;
}

// The median of 50 steps after 100 that let the bodies settle.
double settledMedianStep(simulation::PhysicsWorld& world) {
    for (int i = 0; i < 100; i++)
        world.step(tickMs);
    std::vector<double> ticks;
    for (int i = 0; i < 50; i++) {
        auto tick = Clock::now();
        world.step(tickMs);
        ticks.push_back(msSince(tick));
    }
    std::sort(ticks.begin(), ticks.end());
    return (ticks[24] + ticks[25]) / 2;
}

// The scattered million planted one by one into a store with bodies (bytes_per_brick, the
// planting's bricks/s and the number of chunk bodies; bytes_per_brick_no_bodies is the same
// planting into a store without a physics world). Aiming rays cast down at a slant over the build
// (rays/s, through the world's query that collects every hit). Then 200 awake balls on the ground
// beside the bricks: the idle step's median over 50 (idle_step_ms). Then boxes dropped at
// different heights beside them come to rest and fall asleep one after another: each step of 400
// is timed (median_step_ms, max_step_ms, max_vs_median, steps_over_2x the median; the same with
// cpu_ on the thread's processor time, which the machine's other load does not stretch, and with
// cpu_sub_ on that time divided by the step's substeps). Last, the
// balls among the bricks on the ground, touching the chunks about them: the median step
// (step_among_bricks_ms).
void BM_ScatteredPlantedWorld(benchmark::State& state) {
    quietLog();
    std::vector<bricks::Brick> const& list = scatteredBricks();
    for (auto _ : state) {
        {
            size_t before = heapInUse();
            bricks::BrickTypes types;
            bricks::BrickHolder store(nullptr, &types, nullptr);
            for (bricks::Brick const& brick : list)
                store.add(brick);
            state.counters["bytes_per_brick_no_bodies"] = double(heapInUse() - before) / double(list.size());
        }
        size_t before = heapInUse();
        auto loaded = std::make_unique<LoadedWorld>(true, false);
        auto start = Clock::now();
        for (bricks::Brick const& brick : list)
            loaded->store->add(brick);
        double plantSeconds = msSince(start) / 1000.0;
        if (loaded->store->size() != list.size())
            state.SkipWithError("a planting was refused");
        state.counters["bytes_per_brick"] = double(heapInUse() - before) / double(list.size());
        state.counters["plant_bricks/s"] = double(list.size()) / plantSeconds;
        state.counters["chunk_bodies"] = double(loaded->world->numFixedBodies());

        std::mt19937 aim(5);
        std::uniform_real_distribution<float> where(-4000.0f, 4000.0f), slant(-20.0f, 20.0f);
        int const rays = 20000;
        int hits = 0;
        start = Clock::now();
        for (int i = 0; i < rays; i++) {
            float x = where(aim), z = where(aim);
            hits += loaded->world->doRaycast(btVector3(x, 40.0f, z), btVector3(x + slant(aim), -5.0f, z + slant(aim)),
                                             nullptr) != nullptr;
        }
        state.counters["rays/s"] = rays / (msSince(start) / 1000.0);
        state.counters["ray_hit_share"] = double(hits) / rays;

        loaded->addAwakeBodies(0.0f, 5000.0f, 200.0f);
        state.counters["idle_step_ms"] = settledMedianStep(*loaded->world);
        // Beside the build (its cells reach about 4,200 studs from the middle).
        btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
        btVector3 inertia;
        box.calculateLocalInertia(1.0f, inertia);
        std::vector<std::unique_ptr<btRigidBody>> falling;
        for (int i = 0; i < 40; i++) {
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &box, inertia);
            info.m_startWorldTransform.setIdentity();
            info.m_startWorldTransform.setOrigin(
                btVector3(5000.0f + float(i % 8) * 4.0f, 0.5f + float(i) * 0.6f, float(i / 8) * 4.0f - 200.0f));
            falling.push_back(std::make_unique<btRigidBody>(info));
            loaded->world->dynamicsWorld->addRigidBody(falling.back().get());
        }
        std::vector<double> steps, cpuSteps, cpuSubsteps;
        int substeps = 0;
        loaded->world->afterSubstep = [&](float) { substeps++; };
        for (int i = 0; i < 400; i++) {
            substeps = 0;
            start = Clock::now();
            double cpuStart = threadMs();
            loaded->world->step(tickMs);
            cpuSteps.push_back(threadMs() - cpuStart);
            steps.push_back(msSince(start));
            cpuSubsteps.push_back(cpuSteps.back() / std::max(substeps, 1));
        }
        loaded->world->afterSubstep = nullptr;
        int asleep = 0;
        for (auto const& body : falling) {
            asleep += body->getActivationState() == ISLAND_SLEEPING;
            loaded->world->dynamicsWorld->removeRigidBody(body.get());
        }
        state.counters["asleep"] = asleep;
        reportSteps(state, "", steps);
        reportSteps(state, "cpu_", cpuSteps);
        // A tick of 25 ms takes one substep of 1/60 s or two in turn, so a step is either about
        // the median or twice it; what a stall would stretch is the time of each substep.
        reportSteps(state, "cpu_sub_", cpuSubsteps);

        loaded->removeAwakeBodies();
        loaded->addAwakeBodies(0.0f, 0.0f, 0.0f);
        state.counters["step_among_bricks_ms"] = settledMedianStep(*loaded->world);
        state.counters["contact_manifolds"] = loaded->world->dispatcher->getNumManifolds();

        state.SetIterationTime(plantSeconds);
        loaded.reset();
    }
}
BENCHMARK(BM_ScatteredPlantedWorld)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

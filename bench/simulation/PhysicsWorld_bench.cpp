// The physics world at the size of a large build: one step of a world holding 50,000 static
// brick bodies and 200 active bodies resting and jostling on them (mean and longest step), and
// ray casts per second against that world and against a terrain.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "simulation/Terrain.h"

namespace {

using namespace qvl::simulation;

constexpr int brickCount = 50000;
constexpr int activeCount = 200;
constexpr float plate = 0.4f;
// The server's tick.
constexpr float tickMS = 25.0f;

// Static bodies made the way the brick store makes its own (mass 0, no motion state, one shared
// box per size), in three courses of bricks of mixed sizes over a square of the ground.
class BrickWorld {
public:
    BrickWorld() {
        std::mt19937 random(7);
        int const across = static_cast<int>(std::ceil(std::sqrt(brickCount / 3.0)));
        int made = 0;
        for (int course = 0; course < 3 && made < brickCount; course++) {
            for (int row = 0; row < across && made < brickCount; row++) {
                for (int column = 0; column < across && made < brickCount; column++) {
                    int width = 1 + static_cast<int>(random() % 2), height = (random() % 3 == 0) ? 3 : 1;
                    btBoxShape* shape = boxOfSize(width, height);
                    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape, btVector3(0, 0, 0));
                    info.m_friction = 1.0f;
                    info.m_startWorldTransform =
                        btTransform(btQuaternion::getIdentity(),
                                    btVector3(column * 2.0f + width * 0.5f, course * 3 * plate + height * plate * 0.5f,
                                              row * 2.0f + 0.5f));
                    auto body = std::make_unique<btRigidBody>(info);
                    body->setUserIndex(bodyKindBrick);
                    world->dynamicsWorld->addRigidBody(body.get());
                    bricks.push_back(std::move(body));
                    made++;
                }
            }
        }
        extent = across * 2.0f;
    }
    ~BrickWorld() {
        active.clear();
        for (auto& body : bricks)
            world->dynamicsWorld->removeRigidBody(body.get());
    }

    // Active bodies dropped onto the bricks in a loose grid near the middle; kept awake, so
    // every step simulates all of them.
    void addActiveBodies() {
        auto shape = std::make_shared<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
        btVector3 inertia;
        shape->calculateLocalInertia(1.0f, inertia);
        int side = static_cast<int>(std::ceil(std::sqrt(double(activeCount))));
        for (int i = 0; i < activeCount; i++) {
            btTransform place(btQuaternion::getIdentity(),
                              btVector3(extent * 0.5f + float(i % side) * 1.5f, 4.0f + float(i % 3),
                                        extent * 0.5f + float(i / side) * 1.5f));
            auto body = std::make_unique<PhysicsBody>(bodyKindDynamic, shape, 1.0f, inertia,
                                                      std::make_unique<btDefaultMotionState>(place));
            body->get()->setActivationState(DISABLE_DEACTIVATION);
            body->addTo(world);
            active.push_back(std::move(body));
        }
    }

    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    float extent = 0;

private:
    btBoxShape* boxOfSize(int width, int height) {
        auto& box = boxes[{width, height}];
        if (!box)
            box = std::make_unique<btBoxShape>(btVector3(width * 0.5f, height * plate * 0.5f, 0.5f));
        return box.get();
    }

    std::map<std::pair<int, int>, std::unique_ptr<btBoxShape>> boxes;
    std::vector<std::unique_ptr<btRigidBody>> bricks;
    std::vector<std::unique_ptr<PhysicsBody>> active;
};

void BM_StepWithBricksAndActiveBodies(benchmark::State& state) {
    BrickWorld scene;
    scene.addActiveBodies();
    // Let the bodies land first: what is measured is a world at play, not the first fall.
    for (int i = 0; i < 40; i++)
        scene.world->step(tickMS);
    double longest = 0, total = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        scene.world->step(tickMS);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        longest = std::max(longest, ms);
        total += ms;
        steps++;
    }
    state.counters["mean_step_ms"] = total / double(steps);
    state.counters["max_step_ms"] = longest;
    state.counters["bodies"] = double(scene.world->dynamicsWorld->getNumCollisionObjects());
}
BENCHMARK(BM_StepWithBricksAndActiveBodies)->Unit(benchmark::kMillisecond)->Iterations(400);

// Aiming rays: from above the build, down at a slant, as a player's camera would cast them.
void BM_RaycastsAgainstTheBricks(benchmark::State& state) {
    BrickWorld scene;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> where(0.0f, scene.extent), slant(-20.0f, 20.0f);
    int64_t hits = 0;
    for (auto _ : state) {
        float x = where(random), z = where(random);
        btVector3 from(x, 30.0f, z), to(x + slant(random), -5.0f, z + slant(random));
        hits += scene.world->doRaycast(from, to, nullptr) != nullptr;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RaycastsAgainstTheBricks)->Unit(benchmark::kMicrosecond);

// The same rays over a rolling 256 x 256 terrain of spacing 2 (tiles and all, through the
// world's query, which asks the terrain itself).
void BM_RaycastsAgainstATerrain(benchmark::State& state) {
    auto terrain = std::make_shared<Terrain>();
    terrain->width = terrain->depth = 256;
    terrain->spacing = 2.0f;
    terrain->heights.resize(256 * 256);
    for (int z = 0; z < 256; z++)
        for (int x = 0; x < 256; x++)
            terrain->heights[size_t(z) * 256 + size_t(x)] =
                10.0f + 8.0f * std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.07f);
    auto [lowest, highest] = std::minmax_element(terrain->heights.begin(), terrain->heights.end());
    terrain->lowest = *lowest;
    terrain->highest = *highest;
    terrain->loaded = true;
    auto world = std::make_shared<PhysicsWorld>();
    world->setTerrain(terrain);

    std::mt19937 random(5);
    std::uniform_real_distribution<float> where(-500.0f, 500.0f), slant(-40.0f, 40.0f);
    int64_t hits = 0;
    for (auto _ : state) {
        float x = where(random), z = where(random);
        btVector3 from(x, 40.0f, z), to(x + slant(random), -10.0f, z + slant(random));
        hits += world->doRaycast(from, to, nullptr) != nullptr;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_share"] = double(hits) / double(state.iterations());
    world->setTerrain(nullptr);
}
BENCHMARK(BM_RaycastsAgainstATerrain)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

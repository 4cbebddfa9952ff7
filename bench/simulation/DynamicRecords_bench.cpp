// Replication cost of dynamics: the server writing update records for 1,000 moving dynamics in
// one tick, and the client smoothing 1,000 dynamics in one frame. The client's per-frame update
// must not allocate: a replaced operator new counts allocations and the benchmark reports them.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CountedAllocations.h"
#include "core/Logger.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "simulation/WaterSurface.h"

namespace {

using namespace qvl::simulation;

// Two benchmarks share a Scene that holds a physics world, a server and a client holder of
// dynamics, and a simulation clock moved by hand. The server side shifts each body, asks whether
// it needs an update and writes its record into a scratch buffer. The client side fills each
// interpolator with snapshots first, then runs only the per-frame update while counting
// allocations. No physics step runs in either loop, so the figures hold replication work alone.
constexpr int dynamicCount = 1000;

// The game folder (for the cube model), a world, a controllable clock and two loaded types.
struct Scene {
    // The clock reads now through this object, so now is declared before the clock and the scene
    // must stay at one address.
    Scene() : clock([this] { return now; }) {
        // The game folder of the repository: beside the build folder the benchmark runs from.
        namespace fs = std::filesystem;
        // With an error code, a failed lookup of the executable's link gives an empty path instead
        // of throwing, and the source folder can still match.
        std::error_code ignored;
        for (fs::path const& candidate :
             {fs::path(__FILE__).parent_path() / ".." / ".." / "game",
              fs::read_symlink("/proc/self/exe", ignored).parent_path() / ".." / ".." / "game"})
            if (fs::exists(candidate / DynamicType::cubeModelPath, ignored)) {
                // The model path is relative, so the working folder must be set before the type is
                // loaded. The first candidate that holds the model wins.
                fs::current_path(candidate);
                break;
            }
        qvl::info = [](std::string const&) {};
        serverType->serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        // The client type is built from the server type's own packet, as a player would receive
        // it, so both sides describe the same model.
        std::string popup, packet = serverType->createTypePacket();
        clientType->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr,
                                   popup);
    }
    // The holders let go of their dynamics while the world and the types still exist. The
    // benchmarks declare their own vectors of dynamics after the scene, so those are released even
    // earlier.
    ~Scene() {
        server.reset();
        client.reset();
    }

    double now = 1000.0;
    ScopedSimulationClock clock;
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::shared_ptr<DynamicType> serverType = std::make_shared<DynamicType>();
    std::shared_ptr<DynamicType> clientType = std::make_shared<DynamicType>();
    std::unique_ptr<qvl::simulation::ObjHolder<Dynamic>> server =
        std::make_unique<qvl::simulation::ObjHolder<Dynamic>>(qvl::simulation::SimObjectType::dynamic, nullptr);
    std::unique_ptr<qvl::simulation::ObjHolder<Dynamic>> client =
        std::make_unique<qvl::simulation::ObjHolder<Dynamic>>(qvl::simulation::SimObjectType::dynamic, nullptr);
};

void BM_ServerUpdateRecordsPerTick(benchmark::State& state) {
    Scene scene;
    std::vector<std::shared_ptr<Dynamic>> dynamics;
    for (int i = 0; i < dynamicCount; i++) {
        // The grid is 40 wide with spacing 3: body 85 stands at x = 5 * 3 = 15 and z = 2 * 3 = 6.
        dynamics.push_back(scene.server->create(scene.world, scene.serverType,
                                                btVector3(float(i % 40) * 3, 10, float(i / 40) * 3),
                                                btQuaternion(0, 0, 0, 1)));
        dynamics.back()->setVelocity(btVector3(4, 0, 0));
    }
    // Each record overwrites the last from the start of the buffer. The writer gets only a pointer
    // and no size, so one record must fit in 64 bytes.
    std::vector<unsigned char> buffer(64);
    size_t bytes = 0, records = 0;
    int tick = 0;
    for (auto _ : state) {
        tick++;
        scene.now += 25.0;
        for (auto& dynamic : dynamics) {
            btVector3 position = dynamic->getPosition();
            // The shift agrees with the velocity set above: 4 units a second over 25 ms is 0.1.
            dynamic->setPosition(position + btVector3(0.1f, 0, 0));
            // Bodies that need no update are left out of the counts, so records per tick can be
            // lower than the number of bodies.
            if (!dynamic->requiresNetUpdate())
                continue;
            unsigned size = dynamic->getUpdatePacketBytes();
            dynamic->addToUpdatePacket(buffer.data());
            bytes += size;
            records++;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["records_per_tick"] = double(records) / double(tick);
    // The guard covers a run in which no body asked for an update.
    state.counters["bytes_per_record"] = records ? double(bytes) / double(records) : 0.0;
    state.SetItemsProcessed(int64_t(records));
}
BENCHMARK(BM_ServerUpdateRecordsPerTick)->Unit(benchmark::kMicrosecond);

void BM_ClientSnapshotUpdatePerFrame(benchmark::State& state) {
    Scene scene;
    std::vector<std::shared_ptr<Dynamic>> dynamics;
    glm::quat const identity(1, 0, 0, 0);
    for (int i = 0; i < dynamicCount; i++) {
        dynamics.push_back(scene.client->createWithID(uint32_t(i), scene.world, scene.clientType,
                                                      btVector3(float(i % 40) * 3, 10, float(i / 40) * 3),
                                                      btQuaternion(0, 0, 0, 1)));
        // The snapshots put x at 0.1, 0.2, 0.3 and 0.4 past the body's start, so there is movement
        // to smooth.
        for (int s = 1; s <= 4; s++)
            dynamics.back()->interpolator.addSnapshot(glm::vec3(float(i % 40) * 3 + 0.1f * float(s), 10, 0), identity,
                                                      4, 25, scene.now);
        dynamics.back()->walking = true;
    }
    WaterSurface water(12.0f, 0.5f, 1.0f, 3.0f);
    water.enabled = true;
    // Read after the setup, so that allocations made while creating bodies and snapshots are not
    // charged to the frames.
    size_t before = allocations.load();
    int64_t frames = 0;
    for (auto _ : state) {
        scene.now += 16.0;
        // The clock climbs from 1000 in steps of 16 to 1192; the next step would give 1208, so it
        // returns to 1000 and the cycle repeats every 13 frames.
        if (scene.now > 1200.0)
            scene.now = 1000.0; // stay inside the buffered snapshots
        for (auto& dynamic : dynamics)
            dynamic->updateSnapshot(16.0f, false, water);
        frames++;
    }
    state.counters["allocations_per_frame"] = double(allocations.load() - before) / double(frames);
    // An item is one dynamic updated in one frame, so the reported rate is dynamics per second.
    state.SetItemsProcessed(frames * dynamicCount);
}
BENCHMARK(BM_ClientSnapshotUpdatePerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

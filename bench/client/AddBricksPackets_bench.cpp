// Bricks per second into a joined client: the packets 17 that a server sends for a world, applied
// through the client's handler into its brick store, every brick with its physics body. The
// types and prints are mapped one to one, as for a server with the client's own catalogue.
// Worlds: the largest real Blockland save (shared test data), and two generated million-brick
// fields, a solid one (about 4,000 chunk bodies) and one with a brick every fourth stud (about
// 62,500 chunk bodies). For those the rate of the first and the last tenth of the bricks is
// reported, and the whole apply's rate against the server's own bulk load of the same save.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "BenchFixtures.h"
#include "BenchPaths.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "simulation/PhysicsWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

using bench::findSourceRoot;
using Clock = std::chrono::steady_clock;

void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's processor time: on a shared machine the wall time of a single-threaded part
// also counts the time it waited for a processor.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Gives the memory that earlier benchmarks and the server's load freed back to the system. Left in
// the heap, it made a world applied after another one look uneven: its first bricks took their
// memory from what the earlier stores freed, without a page fault, and only the later ones
// faulted theirs in (the spread-out field after the solid one: no fault in its first tenths,
// 7,500 in each of its last).
void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// A joined client's simulation with its own physics world (unless `bodies` is false) and an
// empty brick store.
std::unique_ptr<client::Simulation> makeClient(client::ClientProgramData& data, bool bodies = true) {
    auto simulation = std::make_unique<client::Simulation>();
    auto world = bodies ? std::make_shared<simulation::PhysicsWorld>() : nullptr;
    simulation->bricks = std::make_unique<bricks::BrickHolder>(world, &data.brickTypes, nullptr);
    simulation->specialTypeToLocal.resize(data.brickTypes.specials.size() + 1);
    std::iota(simulation->specialTypeToLocal.begin(), simulation->specialTypeToLocal.end(), uint16_t{0});
    return simulation;
}

// As received: the packet becomes its held handler and is applied.
void applyPacket(std::string const& packet, client::ClientProgramData& data, client::Simulation& simulation,
                 ExecutableArguments const& arguments) {
    auto held = client::makeHeldServerPacket(
        10000, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
    held->applyPacket(data, simulation, arguments);
}

void BM_ApplyDiseaseAddBricksPackets(benchmark::State& state) {
    quietLog();
    fs::path root = findSourceRoot();
    std::ifstream in(root.parent_path() / "shared/testdata/bls/megadump/Gamemode_Disease/save.bls", std::ios::binary);
    if (!in) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string const bytes = text.str();

    client::ClientProgramData data;
    data.brickTypes.load((root / "game/Assets/brick/types").string(), "", false);
    std::vector<std::string> packets;
    size_t brickCount = 0;
    {
        bricks::BrickHolder server(nullptr, &data.brickTypes, nullptr);
        std::istringstream stream(bytes);
        saves::loadBlocklandBricks(server, data.brickTypes, nullptr, stream, "save.bls", {}, 0, 0, 0);
        brickCount = server.size();
        packets = bench::addPacketsOf(server);
    }
    ExecutableArguments arguments(0, nullptr);
    arguments.connectionStage = ConnectionStage::inGame;
    for (auto _ : state) {
        state.PauseTiming();
        auto simulation = makeClient(data);
        state.ResumeTiming();
        for (std::string const& packet : packets)
            applyPacket(packet, data, *simulation, arguments);
        state.PauseTiming();
        if (simulation->bricks->size() != brickCount)
            state.SkipWithError("the client's store does not hold every brick");
        simulation.reset();
        state.ResumeTiming();
    }
    state.counters["bricks"] = double(brickCount);
    state.counters["packets"] = double(packets.size());
    state.counters["bricks/s"] =
        benchmark::Counter(double(state.iterations()) * double(brickCount), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyDiseaseAddBricksPackets)->Unit(benchmark::kMillisecond)->Iterations(3);

// A million-brick field, 1000 × 1000 bricks `spacing` (the first argument) studs apart: the
// server loads the save in one bulk load (with bodies, as a server has them), then a client
// applies its packets (with bodies unless the second argument is 0, which shows the part of the
// brick store alone). first_tenth and last_tenth are the client's bricks per second over the first
// and the last tenth of the bricks (last_vs_first their ratio, last_vs_first_cpu the same on the
// applying thread's processor time), client_vs_server the whole apply's rate over the server's
// load, and client_cpu_bricks/s the whole apply's rate on the applying thread's processor time.
void BM_ApplyMillionBrickAddPackets(benchmark::State& state) {
    quietLog();
    int const spacing = static_cast<int>(state.range(0));
    bool const clientBodies = state.range(1) != 0;
    int const side = 1000;
    std::string const save = bench::makeBrickFieldSave(side * side, side, spacing);
    client::ClientProgramData data;
    data.brickTypes.load((findSourceRoot() / "game/Assets/brick/types").string(), "", false);
    ExecutableArguments arguments(0, nullptr);
    arguments.connectionStage = ConnectionStage::inGame;
    for (auto _ : state) {
        std::vector<std::string> packets;
        double serverSeconds = 0;
        size_t brickCount = 0;
        size_t chunkBodies = 0;
        // The server's store stays until the client is done: a joining client fills memory of its
        // own, not the places that a store freed just before (which the first bricks would reuse
        // without a page fault while the later ones fault theirs in).
        returnFreedMemory();
        auto world = std::make_shared<simulation::PhysicsWorld>();
        auto serverStore = std::make_unique<bricks::BrickHolder>(world, &data.brickTypes, nullptr);
        {
            auto start = Clock::now();
            saves::loadQvlBricks(*serverStore, &data.brickTypes, nullptr, std::string_view(save), "field.qvl", 0, 0, 0);
            serverSeconds = secondsSince(start);
            brickCount = serverStore->size();
            chunkBodies = world->numFixedBodies();
            packets = bench::addPacketsOf(*serverStore);
        }
        returnFreedMemory();
        auto simulation = makeClient(data, clientBodies);
        // Each packet's time goes to the tenth of the bricks that it starts in.
        std::vector<double> tenthSeconds(10, 0.0);
        std::vector<double> tenthThreadSeconds(10, 0.0);
        std::vector<size_t> tenthBricks(10, 0);
        double clientSeconds = 0;
        for (std::string const& packet : packets) {
            size_t before = simulation->bricks->size();
            double const threadStart = threadSeconds();
            auto start = Clock::now();
            applyPacket(packet, data, *simulation, arguments);
            double seconds = secondsSince(start);
            size_t tenth = std::min<size_t>(9, before * 10 / brickCount);
            tenthSeconds[tenth] += seconds;
            tenthThreadSeconds[tenth] += threadSeconds() - threadStart;
            tenthBricks[tenth] += simulation->bricks->size() - before;
            clientSeconds += seconds;
        }
        state.SetIterationTime(clientSeconds);
        serverStore.reset();
        if (simulation->bricks->size() != brickCount)
            state.SkipWithError("the client's store does not hold every brick");
        double const first = double(tenthBricks[0]) / tenthSeconds[0];
        double const last = double(tenthBricks[9]) / tenthSeconds[9];
        double const server = double(brickCount) / serverSeconds;
        double const client = double(brickCount) / clientSeconds;
        state.counters["bricks"] = double(brickCount);
        state.counters["chunk_bodies"] = double(chunkBodies);
        state.counters["packets"] = double(packets.size());
        state.counters["server_bricks/s"] = server;
        state.counters["client_bricks/s"] = client;
        state.counters["first_tenth"] = first;
        state.counters["last_tenth"] = last;
        state.counters["last_vs_first"] = last / first;
        // The same on the processor time of the applying
        // thread, which a busy machine disturbs less.
        double const clientThreadSeconds = std::accumulate(tenthThreadSeconds.begin(), tenthThreadSeconds.end(), 0.0);
        state.counters["client_cpu_bricks/s"] = double(brickCount) / clientThreadSeconds;
        state.counters["last_vs_first_cpu"] =
            (double(tenthBricks[9]) / tenthThreadSeconds[9]) / (double(tenthBricks[0]) / tenthThreadSeconds[0]);
        state.counters["client_vs_server"] = client / server;
    }
}
BENCHMARK(BM_ApplyMillionBrickAddPackets)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

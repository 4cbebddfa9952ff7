// One pass of the client's held packet list as the frame makes it: 1,000 packets that address
// dynamics which do not exist (mesh colours, name tags, parts, hidden meshes, as after a burst of
// appearance packets for objects still to come) among 10,000 dynamics that do. Every packet
// waits, so each pass runs every check of the family; a pass must not allocate, which a replaced
// operator new counts.
//
// Then a hostile server's flood: 100,000 centre prints held at once, and 100,000 name tags for
// dynamics that never come, all expiring in the same frame. Each is worked off in the network
// steps of as many frames as it takes; "longest step ms" is the worst frame it costs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "BenchClock.h"
#include "BenchPaths.h"
#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketFamily.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "ui/UserInterface.h"

namespace {

using namespace qvl;

constexpr uint32_t dynamicCount = 10000;
constexpr int waitingCount = 1000;

// The shortest packet of the type that passes its checks, addressed to `id`.
std::string packetFor(uint8_t type, uint32_t id) {
    client::FamilyRule const& rule = *client::familyRule(type);
    size_t length = std::max<size_t>(rule.shortest, size_t(rule.stringsAt) + rule.stringCount + rule.afterStrings);
    std::string bytes(length, '\0');
    bytes[0] = char(type);
    for (int index = 0; index < 4; index++)
        bytes[rule.idAt + index] = char(id >> (8 * index));
    if (rule.kindByte)
        bytes[rule.idAt - 1u] = 1;
    return bytes;
}

void BM_HeldListPassOfWaitingPackets(benchmark::State& state) {
    std::filesystem::current_path(bench::findGameFolder());
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    enet_initialize();
    {
        auto type = std::make_shared<simulation::DynamicType>();
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        client::ClientProgramData programData;
        programData.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        client::Simulation world;
        world.buildRegistries();
        for (uint32_t id = 0; id < dynamicCount; id++)
            world.dynamics->createWithID(id, programData.physicsWorld, type,
                                         btVector3(float(id % 100) * 3, 5, float(id / 100) * 3),
                                         btQuaternion(0, 0, 0, 1));
        ExecutableArguments arguments(0, nullptr);
        arguments.connectionStage = ConnectionStage::inGame;
        // An endpoint that never connected (no port 70000): only its held list is used.
        client::Client connection("127.0.0.1", 70000, 60000, nullptr);
        uint8_t const types[] = {wireId(ServerPacketId::meshAppearance), wireId(ServerPacketId::nameTag),
                                 wireId(ServerPacketId::dynamicPart), wireId(ServerPacketId::meshHidden)};
        for (int index = 0; index < waitingCount; index++) {
            std::string bytes = packetFor(types[index % 4], dynamicCount + 1000 + uint32_t(index));
            connection.heldPackets.push_back(
                client::makeHeldServerPacket(60000, enet_packet_create(bytes.data(), bytes.size(), 0)));
        }
        size_t before = allocations.load();
        for (auto _ : state) {
            connection.tryApplyHeldPackets(programData, world, arguments);
            benchmark::DoNotOptimize(connection.heldPackets.size());
        }
        state.counters["allocations per pass"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
        state.counters["held"] = static_cast<double>(connection.heldPackets.size());
    }
    enet_deinitialize();
}

BENCHMARK(BM_HeldListPassOfWaitingPackets)->Unit(benchmark::kMicrosecond);

constexpr int floodCount = 100000;

std::string centrePrint(int number) {
    std::string text = "flood " + std::to_string(number);
    std::string bytes(18, '\0');
    bytes[0] = static_cast<char>(wireId(ServerPacketId::centerPrint));
    bytes[1] = char(0xe8); // 1000 ms
    bytes[2] = 3;
    bytes[17] = char(text.size());
    return bytes + text;
}

// Holds `floodCount` packets made by `make`, then runs network steps until none is left; the
// steps are timed one by one. With `expire`, the clock moves past every hold time first.
void workOffFlood(benchmark::State& state, std::string (*make)(int), bool expire) {
    std::filesystem::current_path(bench::findGameFolder());
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    enet_initialize();
    uint32_t now = 0;
    auto savedClock = client::HeldServerPacket::clock;
    client::HeldServerPacket::clock = [&now] { return now; };
    {
        bench::HeadlessInterface headless;
        client::ClientProgramData programData;
        programData.userInterface = std::make_shared<ui::UserInterface>(false);
        programData.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        client::Simulation world;
        world.buildRegistries();
        ExecutableArguments arguments(0, nullptr);
        arguments.connectionStage = ConnectionStage::inGame;
        client::Client connection("127.0.0.1", 70000, 10000, nullptr);
        double longest = 0, steps = 0;
        for (auto _ : state) {
            state.PauseTiming();
            now = 0;
            for (int index = 0; index < floodCount; index++) {
                std::string bytes = make(index);
                connection.heldPackets.push_back(
                    client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0)));
            }
            if (expire)
                now = 20000;
            state.ResumeTiming();
            while (!connection.heldPackets.empty()) {
                double const start = bench::nowMs();
                connection.tryApplyHeldPackets(programData, world, arguments);
                longest = std::max(longest, bench::nowMs() - start);
                steps++;
            }
        }
        state.counters["longest step ms"] = longest;
        state.counters["steps"] = steps / static_cast<double>(state.iterations());
    }
    client::HeldServerPacket::clock = savedClock;
    enet_deinitialize();
}

void BM_FloodOfCentrePrints(benchmark::State& state) { workOffFlood(state, centrePrint, false); }
void BM_FloodOfNameTagsThatExpire(benchmark::State& state) {
    workOffFlood(
        state, [](int index) { return packetFor(39, dynamicCount + 1000 + uint32_t(index)); }, true);
}

BENCHMARK(BM_FloodOfCentrePrints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloodOfNameTagsThatExpire)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

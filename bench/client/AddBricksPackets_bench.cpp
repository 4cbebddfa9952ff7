// Bricks per second into a joined client: the packets 17 that a server sends for the largest
// real Blockland save (shared test data), applied through the client's handler into its brick
// store, every brick with its physics body. The types and prints are mapped one to one, as for a
// server with the client's own catalogue.
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "network/ServerPacketTable.h"
#include "saves/BlocklandSaves.h"
#include "simulation/PhysicsWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

// The repository root. __FILE__ may be relative to the build folder, which holds bench/ with
// this executable.
fs::path findSourceRoot() {
    fs::path file(__FILE__);
    std::error_code problem;
    fs::path buildFolder = fs::read_symlink("/proc/self/exe", problem).parent_path().parent_path();
    for (fs::path const& candidate : {file, buildFolder / file})
        if (fs::exists(candidate, problem))
            return fs::weakly_canonical(candidate, problem).parent_path().parent_path().parent_path();
    return fs::current_path(problem);
}

void BM_ApplyDiseaseAddBricksPackets(benchmark::State& state) {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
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
    // The server's packets, as its store makes them for a joining player.
    std::vector<std::string> packets;
    size_t brickCount = 0;
    {
        bricks::BrickHolder server(nullptr, &data.brickTypes, nullptr);
        std::istringstream stream(bytes);
        saves::loadBlocklandBricks(server, data.brickTypes, nullptr, stream, "save.bls", {}, 0, 0, 0);
        std::vector<bricks::Brick const*> list;
        for (auto const& brick : server.getBricks())
            list.push_back(brick.get());
        brickCount = list.size();
        for (ENetPacket* packet : server.makeAddPackets(list)) {
            packets.emplace_back(reinterpret_cast<char const*>(packet->data), packet->dataLength);
            enet_packet_destroy(packet);
        }
    }
    ExecutableArguments arguments(0, nullptr);
    arguments.connectionStage = 3;
    for (auto _ : state) {
        state.PauseTiming();
        client::Simulation simulation;
        auto world = std::make_shared<simulation::PhysicsWorld>();
        simulation.bricks = std::make_unique<bricks::BrickHolder>(world, &data.brickTypes, nullptr);
        simulation.specialTypeToLocal.resize(data.brickTypes.specials.size() + 1);
        std::iota(simulation.specialTypeToLocal.begin(), simulation.specialTypeToLocal.end(), uint16_t{0});
        state.ResumeTiming();
        // As received: each packet becomes its held handler and is applied.
        for (std::string const& packet : packets) {
            auto held = network::makeHeldServerPacket(
                10000, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
            held->applyPacket(data, simulation, arguments);
        }
        state.PauseTiming();
        if (simulation.bricks->size() != brickCount)
            state.SkipWithError("the client's store does not hold every brick");
        simulation.bricks.reset();
        state.ResumeTiming();
    }
    state.counters["bricks"] = double(brickCount);
    state.counters["packets"] = double(packets.size());
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * double(brickCount),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyDiseaseAddBricksPackets)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

// An admin's brick saves over the game connection, on a server loop in this process with one bot
// (Ann, an admin) joined through the real protocol:
// - the tick's handling of request 29 for a seeded world of 500,000 bricks (the save made and
//   queued in pieces), beside its yardstick, the save written alone;
// - the client applying the packets 46 that came of it, joined and written to "Saves/";
// - the tick's handling of the last piece of an upload that loads the largest real Blockland
//   save (Gamemode_Disease, shared test data) and a binary save of 100,000 bricks, each beside
//   its yardstick, the game's own loader filling an empty store with the same bytes.
// The yardstick ratios show what the transfer adds to the work it cannot avoid; the absolute
// times stand beside the targets (300 ms, 500 ms, 500 ms and 1 s).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "Bot.h"
#include "BotRequests.h"
#include "InProcessServer.h"
#include "bricks/BrickHolder.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/BrickSaveDataPacket.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "server/BrickSaveFiles.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/RequestHandlers.h"
#include "simulation/SimClock.h"
#include "ui/UserInterface.h"

namespace {

using namespace qvl;
using bench::nowMs;

void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

// The server with Ann joined as an admin; its clock moves on by hand, past every wait.
class AdminServer {
public:
    AdminServer() : host(QVL_SOURCE_DIR, "-- bench\n") {
        quietLog();
        bot::Bot::setIdle([this] { host.tick(); });
        ann = std::make_unique<bot::Bot>("127.0.0.1", host.server().port());
        ann->join("Ann");
        bot::Bot::setIdle({});
        player = host.server().data().clients.at(0).get();
        player->client->admin = true;
    }
    ~AdminServer() {
        ann.reset();
        bot::Bot::setIdle({});
    }
    server::ServerProgramData& data() { return host.server().data(); }
    // Hands a request to its handler as the tick does; the milliseconds it took.
    double handle(std::string const& request, server::RequestHandler handler) {
        ENetPacket* packet = enet_packet_create(request.data(), request.size(), ENET_PACKET_FLAG_RELIABLE);
        double start = nowMs();
        handler(player->client.get(), host.server().endpoint(), packet, &host.server().data());
        double took = nowMs() - start;
        enet_packet_destroy(packet);
        return took;
    }
    // Ticks, with Ann taking what comes, until `done`.
    void serviceUntil(std::function<bool()> const& done) {
        bot::Bot::setIdle([this] { host.tick(); });
        bot::Bot::waitUntil(done, std::chrono::seconds(600));
        bot::Bot::setIdle({});
    }

    double clockMs = 100000;
    simulation::ScopedSimulationClock clock{[this] { return clockMs; }};
    bot::InProcessServer host;
    std::unique_ptr<bot::Bot> ann;
    server::ClientData* player = nullptr;
};

// The pieces of packets 46 of one request that Ann holds, whole, once the last came.
std::vector<std::string> savePieces(bot::Bot const& ann, uint32_t requestId) {
    std::vector<std::string> pieces;
    for (auto const& event : ann.received(wireId(ServerPacketId::brickSaveData)))
        if (ByteReader(std::string_view(event.bytes).substr(1)).readU32() == requestId)
            pieces.push_back(event.bytes);
    return pieces;
}
bool lastPieceCame(std::vector<std::string> const& pieces) {
    if (pieces.empty())
        return false;
    ByteReader in(std::string_view(pieces.back()).substr(5));
    uint32_t total = in.readU32(), offset = in.readU32();
    return offset + (pieces.back().size() - 13) >= total;
}

void BM_SaveRequestOfHalfAMillionBricks(benchmark::State& state) {
    AdminServer server;
    bricks::BrickHolder& store = *server.host.server().data().bricks;
    store.clear();
    std::string const seed = bench::makeBrickFieldSave(500000, 1000);
    saves::loadQvlBricks(store, nullptr, nullptr, std::string_view(seed), "seed.qvl", 0, 0, 0);
    // Ann takes the world's bricks first, so that only the save's pieces are in flight below.
    server.serviceUntil([&] { return server.ann->bricksHeld() >= store.size(); });

    std::vector<bricks::Brick const*> list;
    for (auto const& brick : store.getBricks())
        list.push_back(brick.get());
    double tickSum = 0, writeSum = 0, applySum = 0, applyMost = 0, tickMost = 0;
    uint32_t requestId = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        server.clockMs += 6000;
        server.ann->forgetRecord();
        double took = server.handle(bot::brickSaveRequest(requestId), server::brickSaveRequest);
        tickSum += took;
        tickMost = std::max(tickMost, took);
        state.SetIterationTime(took / 1000.0);

        // The yardstick: the same save written alone.
        double start = nowMs();
        saves::QvlSaveInfo info;
        info.name = "Ann";
        ByteWriter alone;
        saves::writeQvlBricks(alone, list, &server.data().brickTypes, &server.data().printTypes, false, &info);
        writeSum += nowMs() - start;
        bytes = alone.data().size();

        // The client's side: the pieces applied in order, the last one writing the file.
        server.serviceUntil([&] { return lastPieceCame(savePieces(*server.ann, requestId)); });
        std::vector<std::string> pieces = savePieces(*server.ann, requestId);
        client::ClientProgramData programData;
        programData.userInterface = std::make_shared<ui::UserInterface>(false);
        client::Simulation simulation;
        ExecutableArguments arguments{0, nullptr};
        arguments.connectionStage = ConnectionStage::inGame;
        simulation.pendingBrickSaves[requestId].path = "Saves/world.qvl";
        std::vector<std::unique_ptr<client::BrickSaveDataPacket>> packets;
        for (auto const& piece : pieces)
            packets.push_back(std::make_unique<client::BrickSaveDataPacket>(
                10000, enet_packet_create(piece.data(), piece.size(), ENET_PACKET_FLAG_RELIABLE)));
        start = nowMs();
        for (auto const& packet : packets)
            packet->applyPacket(programData, simulation, arguments);
        double applied = nowMs() - start;
        applySum += applied;
        applyMost = std::max(applyMost, applied);
        if (!simulation.pendingBrickSaves.empty() || std::filesystem::file_size("Saves/world.qvl") != bytes)
            state.SkipWithError("the client did not write the whole save");
        requestId++;
    }
    double n = double(state.iterations());
    state.counters["bricks"] = double(list.size());
    state.counters["saveBytes"] = double(bytes);
    state.counters["tickMeanMs"] = tickSum / n;
    state.counters["tickMaxMs"] = tickMost;
    state.counters["yardstickWriteMs"] = writeSum / n;
    state.counters["tickToYardstick"] = tickSum / writeSum;
    state.counters["clientApplyMeanMs"] = applySum / n;
    state.counters["clientApplyMaxMs"] = applyMost;
    state.counters["tickTargetMs"] = 300;
    state.counters["clientTargetMs"] = 500;
}
BENCHMARK(BM_SaveRequestOfHalfAMillionBricks)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The tick that completes an upload: every piece but the last handed over untimed, then the last
// one, which joins, reads and loads the save; the world emptied between runs.
void uploadBench(benchmark::State& state, std::string const& file, bool blockland, std::string const& name) {
    AdminServer server;
    bricks::BrickHolder& store = *server.host.server().data().bricks;
    auto& data = server.host.server().data();
    double tickSum = 0, tickMost = 0, yardSum = 0;
    int loaded = 0, yardLoaded = 0;
    uint32_t uploadId = 1;
    for (auto _ : state) {
        store.clear();
        server.clockMs += 6000;
        std::vector<std::string> pieces = bot::brickUploadRequests(uploadId++, file, false, blockland, {}, name);
        for (size_t index = 0; index + 1 < pieces.size(); index++)
            server.handle(pieces[index], server::brickUpload);
        double took = server.handle(pieces.back(), server::brickUpload);
        loaded = static_cast<int>(store.size());
        tickSum += took;
        tickMost = std::max(tickMost, took);
        state.SetIterationTime(took / 1000.0);

        // The yardstick: the game's own loader, the same bytes, an empty store of its own.
        bricks::BrickHolder empty(nullptr, &data.brickTypes, nullptr);
        double start = nowMs();
        if (blockland) {
            std::istringstream stream(file);
            yardLoaded =
                saves::loadBlocklandBricks(empty, data.brickTypes, &data.printTypes, stream, name, {}, 0, 0, 0);
        } else {
            yardLoaded =
                saves::loadQvlBricks(empty, &data.brickTypes, &data.printTypes, std::string_view(file), name, 0, 0, 0);
        }
        yardSum += nowMs() - start;
    }
    if (loaded == 0 || loaded != yardLoaded)
        state.SkipWithError("the upload did not load what the loader loads");
    double n = double(state.iterations());
    state.counters["bricks"] = loaded;
    state.counters["tickMeanMs"] = tickSum / n;
    state.counters["tickMaxMs"] = tickMost;
    state.counters["yardstickLoadMs"] = yardSum / n;
    state.counters["tickToYardstick"] = tickSum / yardSum;
}

void BM_UploadOfTheDiseaseSave(benchmark::State& state) {
    std::filesystem::path path = std::filesystem::path(QVL_SOURCE_DIR).parent_path() / "shared" / "testdata" / "bls" /
                                 "megadump" / "Gamemode_Disease" / "save.bls";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    uploadBench(state, text.str(), true, "save.bls");
    state.counters["tickTargetMs"] = 500;
}
BENCHMARK(BM_UploadOfTheDiseaseSave)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UploadOfABinarySaveOf100kBricks(benchmark::State& state) {
    uploadBench(state, bench::makeBrickFieldSave(100000, 400), false, "field.qvl");
    state.counters["tickTargetMs"] = 1000;
}
BENCHMARK(BM_UploadOfABinarySaveOf100kBricks)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

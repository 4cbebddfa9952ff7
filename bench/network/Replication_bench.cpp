// Replication under load. BM_DedicatedReplication starts the real dedicated server, joins 1, 8
// or 31 bots, then drops 500 or 2,000 dynamics in five waves by timed script calls, so that the
// measured ticks carry moving objects, and reports from what the bots and the server saw: the
// tick mean and maximum (packets 13), the update bytes per player per tick (the server's own
// count, logged with hosting/logupdatebytes) against hosting/updatebytespertick, and the mean
// time between two updates of one object per distance band. BM_ApplyFullUpdatePacket times a
// bot applying one packet 4 of 255 records while its copy holds 5,000 dynamics.
//
// The bots control no body (players cannot be given one from outside yet), so none has a
// relevance point and every object is near for every bot: the mid and far bands stay empty.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "Bot.h"
#include "BotWorld.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/ReplicationPass.h"
#include "network/UpdateIdCode.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "support/DedicatedServer.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using qvl::ServerPacketId;
using qvl::bot::Bot;
using qvl::bot::BotEvent;

constexpr int waves = 5;
constexpr int waveGapMs = 700;
constexpr auto measured = 5s; // from the first wave: every wave has landed by then

// The start script: once `bots` players joined, five waves of boxes fall from 60 to 78 units
// onto the ground, each box on its own spot of a grid.
std::string dropScript(int dynamics, int bots) {
    std::ostringstream script;
    script << "box = newDynamicType(\"box\", \"Assets/cube/cube.txt\", 1, 1, 1)\n"
           << "total = " << dynamics << "\nbots = " << bots << "\nwaves = " << waves << "\njoined = 0\n"
           << "function dropWave(wave)\n"
           << "    local each = total // waves\n"
           << "    for index = 0, each - 1 do\n"
           << "        local n = wave * each + index\n"
           << "        createDynamic(box, (n % 50) * 3 - 75, 60 + wave * 4 + index % 3, (n // 50) * 3 - 60)\n"
           << "    end\n"
           << "    if wave + 1 < waves then schedule(" << waveGapMs << ", \"dropWave\", wave + 1) end\n"
           << "end\n"
           << "function onJoin(client)\n"
           << "    joined = joined + 1\n"
           << "    if joined == bots then info(\"Dropping waves\") schedule(1, \"dropWave\", 0) end\n"
           << "    return client\n"
           << "end\n"
           << "registerEventListener(\"ClientJoin\", \"onJoin\")\n";
    return script.str();
}

// The update bytes per player of every logged tick.
std::vector<unsigned long> loggedUpdateBytes(std::vector<std::string> const& log) {
    std::vector<unsigned long> out;
    std::string const mark = "Update bytes this tick:";
    for (std::string const& line : log) {
        size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + mark.size()));
        std::string field;
        while (fields >> field)
            if (size_t equals = field.find('='); equals != std::string::npos)
                out.push_back(std::stoul(field.substr(equals + 1)));
    }
    return out;
}

// Mean time between two updates of one object that a bot received within [from, to): the
// window over the mean number of updates per object. (Counting rather than timing each gap, as
// a bot that falls behind takes several packets in one service pass.)
double meanUpdateIntervalMs(Bot const& player, uint64_t from, uint64_t to) {
    std::map<uint32_t, size_t> updates;
    size_t total = 0;
    for (BotEvent const& event : player.received(wireId(ServerPacketId::updateSimObjects))) {
        if (event.ms < from || event.ms >= to || event.u8(1) != uint8_t(qvl::simulation::SimObjectType::dynamic))
            continue;
        qvl::ByteReader reader(event.bytes);
        reader.skip(2);
        unsigned entries = reader.readU8();
        uint32_t id = 0xffffffffu;
        bool absolute = false;
        for (unsigned entry = 0; entry < entries && reader.ok(); entry++) {
            if (!qvl::network::UpdateIdCode::read(reader, id, absolute) ||
                !qvl::simulation::Dynamic::skipUpdateRecord(reader))
                break;
            updates[id]++;
            total++;
        }
    }
    return total ? double(to - from) * double(updates.size()) / double(total) : 0;
}

void BM_DedicatedReplication(benchmark::State& state) {
    int dynamics = int(state.range(0));
    int botCount = int(state.range(1));
    double tickMean = 0, tickMax = 0, bytesMean = 0, bytesMax = 0, nearInterval = 0;
    for (auto _ : state) {
        qvl::test::DedicatedServerOptions options;
        options.startScript = dropScript(dynamics, botCount);
        options.settings = {{"hosting/logupdatebytes", true}};
        qvl::test::DedicatedServer server(options);
        if (server.start() != qvl::test::ServerStart::running) {
            state.SkipWithError("the server did not start");
            return;
        }
        std::vector<std::unique_ptr<Bot>> bots;
        for (int index = 0; index < botCount; index++) {
            bots.push_back(std::make_unique<Bot>("127.0.0.1", unsigned(server.port())));
            bots.back()->beginJoin("Bot" + std::to_string(index));
        }
        for (auto& player : bots)
            if (!player->finishJoin().loaded()) {
                state.SkipWithError("a bot did not join");
                return;
            }
        if (!server.waitForLog("Dropping waves", 30s)) {
            state.SkipWithError("the waves did not start");
            return;
        }
        uint64_t from = bots[0]->record().empty() ? 0 : bots[0]->record().back().ms;
        Bot::pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(measured));
        uint64_t to = from + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(measured).count());

        size_t reports = 0;
        for (BotEvent const& event : bots[0]->received(wireId(ServerPacketId::serverPerformanceDetails))) {
            if (event.ms < from)
                continue;
            tickMax = std::max(tickMax, double(event.f32(1)));
            tickMean += event.f32(5);
            reports++;
        }
        tickMean = reports ? tickMean / double(reports) : 0;
        std::vector<unsigned long> bytes = loggedUpdateBytes(server.logLines());
        for (unsigned long value : bytes) {
            bytesMean += double(value);
            bytesMax = std::max(bytesMax, double(value));
        }
        bytesMean = bytes.empty() ? 0 : bytesMean / double(bytes.size());
        for (auto const& player : bots)
            nearInterval += meanUpdateIntervalMs(*player, from, to);
        nearInterval /= double(bots.size());
        for (auto& player : bots)
            player->quit();
        server.stop();
    }
    state.counters["tick_mean_ms"] = tickMean;
    state.counters["tick_max_ms"] = tickMax;
    state.counters["update_bytes_mean"] = bytesMean;
    state.counters["update_bytes_max"] = bytesMax;
    state.counters["budget"] = 8192;
    state.counters["near_interval_ms"] = nearInterval;
    state.counters["mid_interval_ms"] = 0;
    state.counters["far_interval_ms"] = 0;
}
BENCHMARK(BM_DedicatedReplication)
    ->ArgsProduct({{500, 2000}, {1, 8, 31}})
    ->ArgNames({"dynamics", "bots"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A bot's copy holding 5,000 dynamics, made from the server's own creation records, and one
// packet 4 of 255 entries: the smallest records (3 bytes, nothing changed), as a full packet
// needs, for 255 consecutive ids.
struct FullCopy {
    FullCopy() {
        std::filesystem::current_path(qvl::test::sourceDir() / "game");
        type->serverSideLoad("Assets/cube/cube.txt", 0, glm::vec3(1.0f));
        for (int index = 0; index < 5000; index++)
            holder.create(serverWorld, type, btVector3(float(index % 100) * 3, 1, float(index / 100) * 3),
                          btQuaternion(0, 0, 0, 1));
        std::string typePacket = type->createTypePacket();
        copy.expectTypes(1);
        copy.receive({reinterpret_cast<unsigned char const*>(typePacket.data()), typePacket.size()});
        copy.enter();
        std::vector<qvl::simulation::SimObject*> objects;
        for (auto const& object : holder.objects)
            objects.push_back(object.get());
        qvl::network::ReplicationPass::writeCreationPackets(qvl::simulation::SimObjectType::dynamic, objects,
                                                            [&](unsigned char const* data, size_t length) {
                                                                copy.receive({data, length});
                                                            });
        update = {4, char(qvl::simulation::SimObjectType::dynamic), char(255)};
        for (uint32_t id = 1000; id < 1255; id++) {
            unsigned char code[4];
            unsigned codeBytes = qvl::network::UpdateIdCode::write(code, id - 1, id, id == 1000);
            update.append(reinterpret_cast<char*>(code), codeBytes);
            update.append({char(25), 0, 0});
        }
    }
    std::shared_ptr<qvl::simulation::PhysicsWorld> serverWorld = std::make_shared<qvl::simulation::PhysicsWorld>();
    std::shared_ptr<qvl::simulation::DynamicType> type = std::make_shared<qvl::simulation::DynamicType>();
    qvl::simulation::ObjHolder<qvl::simulation::Dynamic> holder{qvl::simulation::SimObjectType::dynamic, nullptr};
    qvl::bot::BotWorld copy;
    std::string update;
};

void BM_ApplyFullUpdatePacket(benchmark::State& state) {
    FullCopy scene;
    if (scene.copy.simulation().dynamics->objects.size() != 5000) {
        state.SkipWithError("the copy does not hold 5,000 dynamics");
        return;
    }
    auto bytes = std::span(reinterpret_cast<unsigned char const*>(scene.update.data()), scene.update.size());
    for (auto _ : state)
        scene.copy.receive(bytes);
    state.counters["records"] = 255;
    state.counters["packet_bytes"] = double(scene.update.size());
}
BENCHMARK(BM_ApplyFullUpdatePacket)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (enet_initialize() != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    enet_deinitialize();
    return 0;
}

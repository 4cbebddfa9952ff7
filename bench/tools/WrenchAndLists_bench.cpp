// The wrench's server work and the click action and player list frames: requests 14 (the ray,
// the "ClientWrenchBrick" listener and packet 30) and 15 (a submitted record applied) on a
// server in process holding 100,000 bricks, with a bot as the wrenching player; reading a
// packet 47 of 255 rows and a headless player list frame of 255 rows; the click action player's
// update and its lights with 8,192 running effects (256 starts of 32 light steps). Reports the
// operator new calls per operation (0 is the aim for the frames).
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "Bot.h"
#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "InProcessServer.h"
#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "client/packets/PlayerListPacket.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "render/PointLightSource.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/WrenchRequests.h"
#include "tools/ClickAction.h"
#include "tools/ClickActionPlayer.h"
#include "tools/PlayerListWindow.h"
#include "tools/WrenchRecord.h"
#include "ui/UserInterface.h"

namespace {

using namespace qvl;

constexpr int gridX = 250, gridZ = 400; // 100,000 bricks, 2 studs apart

// The Lua text is joined from raw pieces so that the grid size comes from the constants above.
// Lua's for loop includes its last value, hence the minus 1: i runs from 0 to 99,999. Brick 251
// stands at x = (251 % 250) * 2 = 2 and z = (251 // 250) * 2 = 2. The listener hands both its
// arguments back.
std::string const wrenchScript = R"(
for i = 0, )" + std::to_string(gridX * gridZ - 1) +
                                 R"( do
    addBrick((i % )" + std::to_string(gridX) +
                                 R"() * 2, 0, (i // )" + std::to_string(gridX) + R"() * 2, 1, 3, 1, 1, 1, 1, 1)
end
info("bricks: " .. getNumBricks())
function onWrench(client, brick)
    return client, brick
end
registerEventListener("ClientWrenchBrick", "onWrench")
)";

// The server in process with its bricks and one joined bot.
struct WrenchServer {
    // Server and bot share this process, so the server's tick is lent to the bot as its idle work
    // while it connects and joins. The callback captures this and is taken back once the join is
    // over. With one bot joined, the client at index 0 is Bob; at() throws if the list is empty.
    WrenchServer() : host(QVL_SOURCE_DIR, wrenchScript) {
        bot::Bot::setIdle([this] { host.tick(); });
        bob = std::make_unique<bot::Bot>("127.0.0.1", host.server().port());
        bob->join("Bob");
        bot::Bot::setIdle({});
        player = host.server().endpoint()->clients.at(0).get();
    }
    // The bot is released by hand, while host still lives and can tick during its departure.
    // Clearing the callback afterwards matters because it holds this, which is about to end.
    ~WrenchServer() {
        bot::Bot::setIdle([this] { host.tick(); });
        bob.reset();
        bot::Bot::setIdle({});
    }
    // Every 256 requests, outside the timing, lets the queued packets go: the server ticks and
    // the bot takes them.
    void drainNow(benchmark::State& state, size_t requests) {
        // Callers pass the count after raising it, so the first drain comes once 256 requests are
        // done, not before the first.
        if (requests % 256 != 0)
            return;
        state.PauseTiming();
        host.tick();
        bob->forgetRecord();
        bot::Bot::pumpAll();
        state.ResumeTiming();
    }
    server::ServerProgramData& data() { return host.server().data(); }

    bot::InProcessServer host;
    std::unique_ptr<bot::Bot> bob;
    // Borrowed from the server's endpoint, which owns it: valid only while Bob stays joined.
    network::JoinedClient* player = nullptr;
};

// One server for every run of both benchmarks: planting its bricks takes seconds.
std::unique_ptr<WrenchServer> sharedServer;
// Made on first use, before the caller's timed loop. The library may call a benchmark function
// several times to settle its iteration count, and each call gets this same server, with whatever
// earlier runs changed on its bricks.
WrenchServer& wrenchServer() {
    if (!sharedServer)
        sharedServer = std::make_unique<WrenchServer>();
    return *sharedServer;
}

// ENet copies the bytes here, as no flag asks it not to, so a temporary string may be passed. The
// packet belongs to the caller, who must destroy it.
ENetPacket* packetOf(std::string const& bytes) {
    return enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
}

void WrenchRequest14(benchmark::State& state) {
    WrenchServer& server = wrenchServer();
    server::ServerProgramData& pd = server.data();
    state.counters["bricks"] = static_cast<double>(pd.bricks->size());
    // Rays straight down onto 1,024 bricks spread over the grid.
    std::vector<ENetPacket*> rays;
    // Steps of 97 spread the rays without repeating a cell: the last is 1023 * 97 = 99,231, still
    // below 100,000, so the modulo never wraps with this grid.
    for (int index = 0; index < 1024; index++) {
        int cell = (index * 97) % (gridX * gridZ);
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchRequest));
        // Three floats of origin, then three of direction. Index 3 gives cell 291, column 41 and
        // row 1, so its ray starts at (82.5, 10, 2.5) and points along -y. The division is between
        // integers and must stay so, or the row would be a fraction.
        for (float value : {(cell % gridX) * 2 + 0.5f, 10.0f, (cell / gridX) * 2 + 0.5f, 0.0f, -1.0f, 0.0f})
            out.writeF32(value);
        rays.push_back(packetOf(out.take()));
    }
    size_t index = 0, opened = 0;
    for (auto _ : state) {
        // Set back to -1 before every request, so that another value afterwards proves this very
        // request opened a dialog. Otherwise one success would be counted again for each later
        // miss.
        server::ClientData::of(server.player->clientData)->wrenchedBrickId = -1;
        server::wrenchRequest(server.player, server.host.server().endpoint(), rays[index++ % rays.size()], &pd);
        opened += server::ClientData::of(server.player->clientData)->wrenchedBrickId != -1;
        server.drainNow(state, index);
    }
    // Between 0 and 1, where 1 means every ray found a brick. The fallback divisor keeps a run
    // without iterations from dividing by zero.
    state.counters["dialogs_per_request"] = static_cast<double>(opened) / static_cast<double>(index ? index : 1);
    for (ENetPacket* packet : rays)
        enet_packet_destroy(packet);
}
BENCHMARK(WrenchRequest14)->Unit(benchmark::kMicrosecond);

void WrenchSubmit15(benchmark::State& state) {
    WrenchServer& server = wrenchServer();
    server::ServerProgramData& pd = server.data();
    std::vector<uint32_t> ids;
    for (size_t index = 0; index < 1024; index++)
        ids.push_back(pd.bricks->getBricks()[(index * 97) % pd.bricks->size()]->id);
    // A record per brick: the name "door", not colliding, a light.
    std::vector<ENetPacket*> records;
    // Records are built in the order of ids, since the timed loop uses one index for both lists.
    // From the second round on, a brick is sent the same values again.
    for (uint32_t id : ids) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchSubmit));
        tools::WrenchRecord record;
        record.brickId = id;
        record.colliding = false;
        record.name = "door";
        record.attachments.hasLight = true;
        record.write(out);
        records.push_back(packetOf(out.take()));
    }
    size_t index = 0, applied = 0;
    for (auto _ : state) {
        size_t which = index++ % records.size();
        // Puts the client in the state an opened dialog leaves behind, with this record's own
        // brick as the wrenched one. The id being -1 after the call is what counts as applied.
        server::ClientData::of(server.player->clientData)->wrenchedBrickId = static_cast<int32_t>(ids[which]);
        server::wrenchSubmit(server.player, server.host.server().endpoint(), records[which], &pd);
        applied += server::ClientData::of(server.player->clientData)->wrenchedBrickId == -1;
        server.drainNow(state, index);
    }
    state.counters["applied_per_request"] = static_cast<double>(applied) / static_cast<double>(index ? index : 1);
    for (ENetPacket* packet : records)
        enet_packet_destroy(packet);
}
BENCHMARK(WrenchSubmit15)->Unit(benchmark::kMicrosecond);

// 255 rows as the server writes them: names and score texts of real lengths.
std::vector<tools::PlayerListEntry> fullList() {
    std::vector<tools::PlayerListEntry> rows;
    // 255 is the most the packet's one-byte row count can hold. Every 16th row is an admin, 16 in
    // all, and pings run from 20 to 274, so some need both bytes of their field.
    for (int row = 0; row < 255; row++)
        rows.push_back({row + 1, row % 16 == 0, static_cast<uint16_t>(20 + row), "Player number " + std::to_string(row),
                        std::to_string(row * 10) + " points", static_cast<uint32_t>(row * 61)});
    return rows;
}

void PlayerListPacketRead(benchmark::State& state) {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::playerList));
    // Must equal the number of rows fullList returns, as the fields that follow are written once
    // per row.
    out.writeU8(255);
    for (auto const& row : fullList()) {
        out.writeU32(static_cast<uint32_t>(row.netId));
        out.writeU8(row.admin ? 1 : 0);
        out.writeU16(row.pingMs);
        out.writeU32(row.secondsJoined);
        out.writeShortString(row.name);
        out.writeShortString(row.scoreText);
    }
    std::string const bytes = out.take();
    // The span only points into bytes, which therefore has to outlive every read.
    std::span<unsigned char const> packet(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    std::vector<tools::PlayerListEntry> rows;
    bool whole = true;
    runCountingAllocations(state, [&] {
        // The read stands left of the && on purpose: the other way round, one failure would skip
        // all later reads and the loop would time nothing.
        whole = client::PlayerListPacket::readRows(packet, rows) && whole;
        benchmark::DoNotOptimize(rows.data());
    });
    state.counters["rows"] = static_cast<double>(rows.size());
    if (!whole)
        state.SkipWithError("a row was not read");
}
BENCHMARK(PlayerListPacketRead)->Unit(benchmark::kMicrosecond);

void PlayerListFrame(benchmark::State& state) {
    bench::HeadlessInterface headless;
    {
        ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto window = std::make_shared<tools::PlayerListWindow>();
        ui.addWindow(window);
        window->setPlayers(fullList());
        // Matches the name of the row with index 7, so the list contains the player's own row.
        window->ownName = "Player number 7";
        window->show();
        runCountingAllocations(state, [&] {
            now += 16;
            ui.render(1920, 1080, false);
        });
    }
}
BENCHMARK(PlayerListFrame)->Unit(benchmark::kMicrosecond);

void ClickActionFrame(benchmark::State& state) {
    tools::ClickAction action;
    action.itemId = 7;
    action.serial = 1;
    action.repeatLimit = 255; // 256 starts
    for (int step = 0; step < 32; step++) {
        tools::ClickActionStep light;
        light.atMs = static_cast<uint16_t>(step);
        light.kind = tools::ClickActionStep::light;
        // Times are in milliseconds, so a light lasts about 65 seconds, far beyond the setup,
        // which ends at 356.
        light.durationMs = 65535;
        light.brightness = 8.0f + static_cast<float>(step);
        light.offset = glm::vec3(0.1f * static_cast<float>(step), 0, 0);
        action.steps.push_back(light);
    }
    tools::ClickActionPlayer player;
    player.setAction(action);
    double now = 0;
    glm::vec3 const position(5, 6, 7);
    glm::quat const rotation(1, 0, 0, 0);
    // Each start is a full click and release followed by an update 1 ms later, so the starts
    // overlap: 256 starts of 32 steps leave 8,192 lights.
    for (int start = 0; start < 256; start++) {
        player.onClick(7, now, nullptr, nullptr);
        player.onRelease();
        now += 1;
        player.update(now, nullptr, nullptr, nullptr, position, rotation, true);
    }
    // The last click falls at 255 and its last step is due at 255 + 31 = 286; the clock now goes
    // from 256 to 356, past them all.
    now += 100; // every step ran
    player.update(now, nullptr, nullptr, nullptr, position, rotation, true);
    std::vector<render::PointLightSource> lights;
    runCountingAllocations(state, [&] {
        // At this pace the oldest light, ending near 65,535, outlasts some 65 million frames.
        now += 0.001; // the effects run for a minute: every frame keeps them all
        player.update(now, nullptr, nullptr, nullptr, position, rotation, true);
        // Clearing keeps the vector's capacity, so a list of the same length needs no new storage.
        lights.clear();
        player.addLights(lights);
        benchmark::DoNotOptimize(lights.data());
    });
    state.counters["effects"] = static_cast<double>(player.effects.size());
    state.counters["lights"] = static_cast<double>(lights.size());
}
BENCHMARK(ClickActionFrame)->Unit(benchmark::kMicrosecond);

} // namespace

// Written out instead of BENCHMARK_MAIN because the shared server has to go while main still runs,
// not during static destruction.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    sharedServer.reset(); // before the libraries' own teardown
    benchmark::Shutdown();
    return 0;
}

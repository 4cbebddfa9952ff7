// Players' own face and shirt images on a server of bots joined through the real protocol, each
// wearing a body of the player model.
// - The server's handling of one upload (request 33) of a 128 x 128 image: unpacking its 65,536
//   pixel bytes to check them, then sending it to all 31 players and putting it on the owner's
//   body. Target: at most 0.5 ms on average, with a photo as the client packs it (argument 0);
//   argument 1, a noisier picture that packs worse than a photo, is reported beside it. Each
//   upload arrives as a fresh packet, as ENet hands over one it has just put together; the
//   players' queues are emptied between uploads, untimed.
// - The bytes a player joining a server of 31 players who each wear two own images receives in
//   its join data (and the acceptance before it), reported as counters.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <zlib.h>

#include "BenchClock.h"
#include "BenchPaths.h"
#include "Bot.h"
#include "InProcessServer.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/CustomDecalSharing.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "simulation/SimClock.h"
#include "tools/CustomDecal.h"

namespace {

using namespace qvl;

constexpr int playerCount = 31;

std::string const startScript = R"(
playerType = newDynamicType("player", "Assets/vazovevuv/vazovevuv.txt", 0.02, 0.02, 0.02)
function onJoin(client)
  local body = createDynamic(playerType, (client:getID() % 6) * 5, 50, (client:getID() // 6) * 5)
  body:setGravity(0, 0, 0)
  client:applyAppearance(body)
  return client
end
registerEventListener('ClientJoin', 'onJoin')
)";

// A 128 x 128 picture with more noise than a photo: smooth shading with noise on two channels,
// packed at zlib's level 6 to 78 % of its size.
std::string packedPicture(unsigned side, uint32_t seed) {
    std::string pixels(size_t(side) * side * 4, '\0');
    uint32_t noise = seed * 2654435761u + 1;
    for (unsigned y = 0; y < side; y++)
        for (unsigned x = 0; x < side; x++) {
            noise = noise * 1664525u + 1013904223u;
            size_t at = (size_t(y) * side + x) * 4;
            pixels[at] = static_cast<char>(x * 2 + (noise >> 28));
            pixels[at + 1] = static_cast<char>(y * 2 + ((noise >> 24) & 7));
            pixels[at + 2] = static_cast<char>((x + y + seed) & 0xff);
            pixels[at + 3] = char(0xff);
        }
    uLongf length = compressBound(static_cast<uLong>(pixels.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<Bytef const*>(pixels.data()),
              static_cast<uLong>(pixels.size()), 6);
    out.resize(length);
    return out;
}

// A 128 x 128 photo as a player's client sends it: the 96 x 64 photo of the test files read with
// the client's loader and laid out with its transpose and its half-turn, so that every pixel is
// the photo's and no stretch of bytes repeats within the 32 KB that zlib looks back, then packed
// with the client's own compress. It packs to 65 % (the photo alone to 74 %). Empty when the
// photo is not beside the repository.
std::string packedPhoto() {
    std::string const path =
        (bench::findSourceRoot().parent_path() / "shared/testdata/media/photo_baseline_96x64.jpg").string();
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> photo;
    std::string problem;
    if (!tools::CustomDecal::loadImage(path, width, height, photo, problem) || width != 96 || height != 64)
        return {};
    std::vector<unsigned char> pixels(128 * 128 * 4);
    for (uint32_t y = 0; y < 128; y++)
        for (uint32_t x = 0; x < 128; x++) {
            uint32_t sourceX = x, sourceY = y; // the photo, top left
            if (x >= 96 && y < 64) {           // its transpose's first 32 rows, top right
                sourceX = y;
                sourceY = x - 96;
            } else if (x < 96 && y >= 64) { // the half-turned photo, bottom left
                sourceX = 95 - x;
                sourceY = 127 - y;
            } else if (x >= 96) { // the transpose's next 32 rows, mirrored, bottom right
                sourceX = y - 64;
                sourceY = 63 - (x - 96);
            }
            std::memcpy(&pixels[(size_t(y) * 128 + x) * 4], &photo[(size_t(sourceY) * 96 + sourceX) * 4], 4);
        }
    std::vector<unsigned char> packed;
    if (!tools::CustomDecal::compress(pixels, packed))
        return {};
    return std::string(packed.begin(), packed.end());
}

// The picture of a benchmark's argument: 0 the photo, 1 the noisier picture.
std::string packedImage(benchmark::State const& state) {
    return state.range(0) == 0 ? packedPhoto() : packedPicture(128, 1);
}

ENetPacket* uploadPacket(uint8_t slot, uint8_t side, std::string const& packed) {
    std::string const request =
        std::string{char(wireId(RequestId::customDecalUpload)), char(slot), char(side), char(side)} + packed;
    return enet_packet_create(request.data(), request.size(), ENET_PACKET_FLAG_RELIABLE);
}

// The server on a clock the benchmark moves, with its players joined.
class PlayersServer {
public:
    PlayersServer() : host(QVL_SOURCE_DIR, startScript), loop(&host.server()) {
        info = [](std::string const&) {};
        bot::Bot::setIdle([this] { host.tick(); });
        bot::JoinOptions options;
        options.appearance.face = "smile.png";
        options.appearance.shirt = "tie.png";
        for (int index = 0; index < playerCount; index++) {
            bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", loop->port()));
            bots.back()->beginJoin("Player" + std::to_string(index), options);
        }
        joined = bot::Bot::waitUntil([&] {
            return std::all_of(bots.begin(), bots.end(),
                               [](auto const& one) { return one->joinStage() == bot::JoinStage::loaded; });
        });
    }
    ~PlayersServer() {
        bot::Bot::setIdle({});
        bots.clear();
    }
    // False, with the benchmark skipped, when the players did not all get in.
    bool ready(benchmark::State& state) {
        if (!joined)
            state.SkipWithError("the bots did not all join");
        return joined;
    }
    // Request 33 from the player, handled as the server's request table would.
    void upload(size_t player, ENetPacket* packet) {
        server::customDecalUpload(loop->data().clients.at(player)->client.get(), loop->endpoint(), packet,
                                  &loop->data());
    }
    // Lets every queued packet go out and forgets what the bots received.
    void drain() {
        bot::Bot::waitUntil([&] {
            return std::all_of(loop->data().clients.begin(), loop->data().clients.end(), [](auto const& player) {
                ENetPeer* peer = player && player->client ? player->client->peer : nullptr;
                return !peer ||
                       (enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands));
            });
        });
        bot::Bot::pumpFor(std::chrono::milliseconds(5));
        for (auto const& one : bots)
            one->forgetRecord();
    }

    double clock = 1e6;
    simulation::ScopedSimulationClock moved{[this] { return clock; }};
    bot::InProcessServer host;
    server::LoopServer* loop;
    std::vector<std::unique_ptr<bot::Bot>> bots;
    bool joined = false;
};

void BM_OwnImageUploadTo31Players(benchmark::State& state) {
    PlayersServer players;
    if (!players.ready(state))
        return;
    auto& data = players.loop->data();
    std::string const packed = packedImage(state);
    if (packed.empty()) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    uint32_t const before = data.nextCustomDecalId;
    double processorMs = 0;
    for (auto _ : state) {
        // A new 30 s window for the upload limit each time.
        players.clock += 30001;
        ENetPacket* packet = uploadPacket(0, 128, packed);
        double started = bench::nowMs(), startedOnProcessor = bench::threadCpuMs();
        players.upload(0, packet);
        state.SetIterationTime((bench::nowMs() - started) / 1000.0);
        processorMs += bench::threadCpuMs() - startedOnProcessor;
        enet_packet_destroy(packet);
        players.drain();
    }
    // On a loaded machine the wall time holds waits for a processor too.
    state.counters["cpu_ms"] = processorMs / static_cast<double>(state.iterations());
    if (data.nextCustomDecalId - before != state.iterations())
        state.SkipWithError("an upload was refused");
    state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_OwnImageUploadTo31Players)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The unpacking check alone, on the same pictures: the share of the upload's time that zlib takes.
void BM_OwnImageUnpackCheck(benchmark::State& state) {
    std::string const packed = packedImage(state);
    if (packed.empty()) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    state.counters["packed_bytes"] = static_cast<double>(packed.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(tools::CustomDecal::unpacks(reinterpret_cast<unsigned char const*>(packed.data()),
                                                             packed.size(), 128, 128));
}
BENCHMARK(BM_OwnImageUnpackCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_JoinDataBesides31PlayersWithTwoImagesEach(benchmark::State& state) {
    PlayersServer players;
    if (!players.ready(state))
        return;
    auto& data = players.loop->data();
    for (size_t index = 0; index < data.clients.size(); index++)
        for (uint8_t slot : {0, 1}) {
            ENetPacket* packet = uploadPacket(slot, 128, packedPicture(128, static_cast<uint32_t>(index * 2 + slot)));
            players.upload(index, packet);
            enet_packet_destroy(packet);
        }
    players.drain();
    double imageBytes = 0;
    for (auto const& player : data.clients)
        for (auto const& image : player->ownImages)
            imageBytes += static_cast<double>(image.bytes.size());
    double received = 0, imagePackets = 0;
    int joins = 0;
    for (auto _ : state) {
        bot::Bot joiner("127.0.0.1", players.loop->port());
        if (!joiner.join("Joiner" + std::to_string(joins++)).loaded()) {
            state.SkipWithError("the joiner did not get in");
            return;
        }
        received = 0;
        imagePackets = 0;
        for (bot::BotEvent const& event : joiner.received()) {
            received += static_cast<double>(event.size());
            imagePackets += event.type() == server::customDecalPacketType && event.u8(1) == 1;
        }
        joiner.quit();
        players.drain();
    }
    state.counters["join_bytes"] = received;
    state.counters["image_packets"] = imagePackets;
    state.counters["packed_image_bytes"] = imageBytes;
}
BENCHMARK(BM_JoinDataBesides31PlayersWithTwoImagesEach)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

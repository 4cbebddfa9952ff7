// The server's sound registry and world decals at their caps: finding a sound type and playing
// one by name among 65,535 registered types (target: at most 1 us a call), the per-tick decal
// broadcast with 65,535 decals on bricks in a tick that removed no brick (target: at most 1 ms a
// tick), and sending all 65,535 decals to one player that finished loading.
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "network/JoinedClient.h"
#include "server/ServerDecals.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"

namespace {

using namespace qvl;

constexpr size_t mostTypes = 65535;
constexpr size_t mostDecals = 65535;

bench::BenchServer& soundServer() {
    static bench::BenchServer server("SoundRegistry", "-- sounds\n");
    static bool filled = false;
    if (!filled) {
        auto& sounds = server.loop->data().registeredSounds;
        for (size_t index = 0; index < mostTypes; index++)
            sounds.push_back({"sound type " + std::to_string(index), "Assets/sound/menunote.wav", false, 5});
        server::findSoundType(&server.loop->data(), "warm the index up");
        filled = true;
    }
    return server;
}

void BM_FindSoundType(benchmark::State& state) {
    server::ServerProgramData const* data = &soundServer().loop->data();
    std::mt19937 random(1);
    std::vector<std::string> names;
    for (int i = 0; i < 1024; i++)
        names.push_back("sound type " + std::to_string(random() % mostTypes));
    size_t next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(server::findSoundType(data, names[next++ & 1023]));
}
BENCHMARK(BM_FindSoundType);

void BM_PlaySoundAtByName(benchmark::State& state) {
    server::ServerProgramData const* data = &soundServer().loop->data();
    std::string const name = "sound type " + std::to_string(mostTypes - 1);
    for (auto _ : state)
        server::playSoundAt(data, name, {1, 2, 3}, 1, 1);
}
BENCHMARK(BM_PlaySoundAtByName);

// A server whose 65,535 decals each lie on one of 4,096 bricks.
bench::BenchServer& decalServer() {
    static bench::BenchServer server("DecalStore", "-- decals\n");
    static bool filled = false;
    if (!filled) {
        auto& data = server.loop->data();
        for (uint32_t id = 0; id < 4096; id++) {
            auto brick = std::make_unique<bricks::Brick>();
            brick->id = id;
            brick->x = static_cast<int>(id % 64) * 2;
            brick->z = static_cast<int>(id / 64) * 2;
            brick->width = brick->length = 1;
            brick->height = 3;
            data.bricks->insert(std::move(brick));
        }
        data.maxDecals = mostDecals;
        for (size_t index = 0; index < mostDecals; index++) {
            environment::WorldDecal decal;
            decal.brick = static_cast<int32_t>(index % 4096);
            data.decals.push_back(decal);
        }
        filled = true;
    }
    return server;
}

void BM_SendNewDecalsNoRemoval(benchmark::State& state) {
    auto& server = decalServer();
    auto& data = server.loop->data();
    for (auto _ : state)
        server::sendNewDecals(&data, server.loop->endpoint());
    state.counters["decals"] = static_cast<double>(data.decals.size());
}
BENCHMARK(BM_SendNewDecalsNoRemoval)->Unit(benchmark::kMicrosecond);

void BM_SendDecalsToAJoiningPlayer(benchmark::State& state) {
    auto& server = decalServer();
    network::JoinedClient player; // no peer: the packets are made and handed to nobody
    for (auto _ : state)
        server::sendDecals(&server.loop->data(), &player);
}
BENCHMARK(BM_SendDecalsToAJoiningPlayer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

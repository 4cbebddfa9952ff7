// The server tick under load: 31 bots joined through the real protocol, each walking and jetting
// a body of its own, and 200 projectiles kept flying among them (every hit fires a new one).
// Reports the whole tick, the movement of every body (the controller steps), the projectile
// sweeps of each physics substep and the raising of the hits, each as mean and maximum.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "Bot.h"
#include "InProcessServer.h"
#include "core/Logger.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"

namespace {

using namespace qvl;

// The benchmark drives a full server and its bots inside one process. LoadedServer joins the bots
// and then steps the server by hand, while the benchmark function wraps hooks of the physics world
// and the server loop so that Stretch objects collect the inner timings. Each iteration sets the
// controls, times one tick, then counts projectiles and lets the bots catch up outside the timed
// part. The hooks refer to local variables, so they are put back before the function ends.
constexpr int botCount = 31;
constexpr int projectileCount = 200;

// Bodies start on a grid six wide with spacing 5: a client with id 8 gets x = 2 * 5 = 10 and z = 1
// * 5 = 5. Projectiles start on a circle of radius 40 around (12, 12), near the middle of that
// grid, with their horizontal velocity pointing back to it. Only a hit fires a replacement, so the
// number in flight is measured and not assumed.
std::string const startScript = std::string(R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 2, 1)
pellet = newDynamicType("pellet", "Assets/cube/cube.txt", 0.1, 0.1, 0.3)
function onJoin(client)
  local body = createDynamic(cube, (client.id % 6) * 5, 2, (client.id // 6) * 5)
  client:setDefaultController(body)
end
registerEventListener('ClientJoin', 'onJoin')
-- From a ring around the bots, towards them, falling a little.
function fireOne()
  local angle = math.random() * 2 * math.pi
  addProjectile(pellet, 12 + math.cos(angle) * 40, 1 + math.random() * 4, 12 + math.sin(angle) * 40,
                -math.cos(angle) * 90, 3, -math.sin(angle) * 90, 'bench')
end
function onHit() fireOne() end
registerEventListener('ProjectileHit', 'onHit')
for i = 1, )") + std::to_string(projectileCount) +
                                R"( do fireOne() end
)";

// Mean and maximum of one stretch, in milliseconds.
struct Stretch {
    // One start time is kept, so begin and end must alternate and can't nest.
    double sum = 0, most = 0, started = 0;
    size_t count = 0;
    void begin() { started = bench::nowMs(); }
    void end() { add(bench::nowMs() - started); }
    void add(double ms) {
        sum += ms;
        most = std::max(most, ms);
        count++;
    }
    // A stretch that was never entered reports 0 instead of dividing by zero.
    double mean() const { return count ? sum / double(count) : 0; }
};

class LoadedServer {
public:
    LoadedServer() : host(QVL_SOURCE_DIR, startScript), loop(&host.server()) {
        // Joining takes exchanges in both directions, so the server has to tick while this thread
        // waits for the bots.
        bot::Bot::setIdle([this] { host.tick(); });
        for (int index = 0; index < botCount; index++) {
            bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", loop->port()));
            bots.back()->beginJoin("Bot" + std::to_string(index));
        }
        bot::Bot::waitUntil([&] {
            return std::all_of(bots.begin(), bots.end(),
                               [](auto const& one) { return one->joinStage() == bot::JoinStage::loaded; });
        });
        // From here on the server advances only when the benchmark ticks it; the callback also
        // holds a pointer to this object.
        bot::Bot::setIdle({});
    }
    ~LoadedServer() { bots.clear(); }

    // Every player walks (forward, then back, turn about every second) and jets.
    void steer(int tick) {
        // Ticks 0 to 39 walk forward and 40 to 79 back; the jump key is held for the first 4 ticks
        // of each 80.
        bool forward = (tick / 40) % 2 == 0;
        for (auto const& player : loop->data().clients)
            for (auto& controller : player->controllers) {
                controller.forward = forward;
                controller.backward = !forward;
                controller.jet = true;
                controller.jumpHeld = tick % 80 < 4;
            }
    }
    // Called after the clock is read, so the bots' own work stays out of the tick time.
    void settle() {
        for (auto const& one : bots)
            one->forgetRecord();
        bot::Bot::pumpAll();
    }
    size_t liveProjectiles() const {
        size_t live = 0;
        for (auto const& dynamic : loop->data().dynamics->objects)
            live += dynamic->projectile;
        return live;
    }

    bot::InProcessServer host;
    server::LoopServer* loop;
    std::vector<std::unique_ptr<bot::Bot>> bots;
};

void BM_ServerTickBotsAndProjectiles(benchmark::State& state) {
    error = [](std::string const&) {};
    info = [](std::string const&) {};
    LoadedServer server;
    Stretch tick, controllers, projectiles, sweeps, contacts;
    auto& world = *server.loop->data().world;
    // The wrappers call the server's own hooks, so the simulation still does its normal work while
    // being timed.
    auto startHook = world.beforeSubstep;
    auto endHook = world.afterSubstep;
    world.beforeSubstep = [&](float seconds) {
        sweeps.begin();
        startHook(seconds);
        sweeps.end();
    };
    world.afterSubstep = [&](float seconds) {
        contacts.begin();
        endHook(seconds);
        contacts.end();
    };
    server.loop->tickZone = [&](char const* zone, bool starting) {
        std::string_view name = zone;
        // Zones with other names give a null pointer and are ignored.
        Stretch* stretch = name == "controllers" ? &controllers : name == "projectiles" ? &projectiles : nullptr;
        if (stretch)
            starting ? stretch->begin() : stretch->end();
    };
    size_t players = server.loop->data().clients.size();
    size_t liveSum = 0;
    int number = 0;
    for (auto _ : state) {
        server.steer(number++);
        double started = bench::nowMs();
        server.host.tick();
        double took = bench::nowMs() - started;
        tick.add(took);
        // Manual time is given in seconds, so a tick of 5 ms is passed as 0.005.
        state.SetIterationTime(took / 1000.0);
        liveSum += server.liveProjectiles();
        server.settle();
    }
    // The stretches are destroyed before the server, so hooks left in place would refer to dead
    // variables.
    world.beforeSubstep = startHook;
    world.afterSubstep = endHook;
    server.loop->tickZone = {};
    state.counters["players"] = double(players);
    state.counters["liveProjectilesMean"] = double(liveSum) / double(std::max(1, number));
    state.counters["tickMeanMs"] = tick.mean();
    state.counters["tickMaxMs"] = tick.most;
    state.counters["controllersMeanMs"] = controllers.mean();
    state.counters["controllersMaxMs"] = controllers.most;
    // A sample is added for each substep, so this mean is per substep even when a tick runs
    // several.
    state.counters["sweepPerSubstepMeanMs"] = sweeps.mean();
    state.counters["sweepPerSubstepMaxMs"] = sweeps.most;
    state.counters["contactsPerSubstepMeanMs"] = contacts.mean();
    state.counters["contactsPerSubstepMaxMs"] = contacts.most;
    state.counters["hitsRaisedMeanMs"] = projectiles.mean();
    state.counters["hitsRaisedMaxMs"] = projectiles.most;
}
// The fixed count covers 15 full walking cycles of 80 ticks.
BENCHMARK(BM_ServerTickBotsAndProjectiles)->Iterations(1200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

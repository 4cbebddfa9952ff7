// The playable server: an in-process LoopServer runs the shipped default game on a big real
// build (Gamemode_Disease, 32,478 brick lines of a Blockland save) while 31 bots join one after
// another, then walk, jet, plant and chat together. Reports each bot's join time (from its
// request 1 to the last packet of its world, the newest brick packet before the world went
// quiet), the tick's mean, 99th percentile and maximum, and the update bytes per player per
// tick (the server's own count, logged with hosting/logupdatebytes) against the 8192 budget,
// and the tick's zones (the server's named stretches, the substeps' sweeps and contact tests),
// each as its mean over all ticks and over the slowest one percent (by the wall clock, and in
// the thread's processor time), with the milliseconds and physics substeps those ticks stepped,
// and the processor time of the ticks of one substep and of two apart. With QVL_BENCH_STEP_DETAIL
// set in the environment the physics step is taken apart as well: Bullet's own timed stretches
// (its broadphase, narrowphase, solver...) become zones, and each tick reports the contact
// manifolds, contact points and broadphase pairs its substeps ended with (summed over them),
// which tell a step that had more to touch from one that did the same work slower. That detail
// costs the step a few percent, so the plain run leaves it out.
// Argument 0 ticks the server from the bots' service passes and nothing else, so the datagrams
// that came since the last tick are read inside the next one; argument 1 drives it as the
// dedicated loop does, reading the socket between ticks with the loop's own between-tick reading
// (LoopServer::receiveUntil), so a tick finds them waiting in ENet's queues.
// Targets: tick p99 at most 1.5 times the mean tick of the same run, each join at most 2 s.
// (Walking and jetting move bodies only once the server steps player controllers; until then the
// bots' inputs are stored and idle.)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <enet/enet.h>

#include "BenchClock.h"
#include "Bot.h"
#include "core/DefaultPreferences.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "lua/ServerScripting.h"
#include "network/Server.h"
#include "server/LoopServer.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using qvl::RequestId;
using qvl::ServerPacketId;
using qvl::bench::nowMs;
using qvl::bench::threadCpuMs;
using qvl::bot::Bot;
using qvl::bot::BotEvent;

constexpr int botCount = 31;
constexpr auto playTime = 10s;
constexpr double tickMs = 25.0;

// Input bits of request 7: 1 forward, 5 jump held, 6 jet.
constexpr uint8_t forwardBit = 1 << 1, jetBit = 1 << 6;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// The update bytes per player of every logged tick.
std::vector<double> loggedUpdateBytes(qvl::test::LogCapture const& log) {
    std::vector<double> out;
    std::string const mark = "Update bytes this tick:";
    for (auto const& line : log.lines) {
        size_t at = line.text.find(mark);
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.text.substr(at + mark.size()));
        std::string field;
        while (fields >> field)
            if (size_t equals = field.find('='); equals != std::string::npos)
                out.push_back(std::stod(field.substr(equals + 1)));
    }
    return out;
}

// The time of each named stretch of every timed tick: the server's own zones and the physics
// substeps' projectile sweeps (before each) and contact tests (after each), on the wall clock
// and in the thread's processor time.
struct TickZones {
    struct Times {
        double wall = 0, cpu = 0;
    };
    std::vector<std::string> names;
    std::vector<Times> started, current;
    std::vector<std::vector<Times>> ticks; // per tick, the milliseconds of each zone

    size_t index(char const* name) {
        for (size_t at = 0; at < names.size(); at++)
            if (names[at] == name)
                return at;
        names.push_back(name);
        started.push_back({});
        current.push_back({});
        return names.size() - 1;
    }
    void mark(char const* name, bool starting) {
        size_t at = index(name);
        Times now{nowMs(), threadCpuMs()};
        if (starting) {
            started[at] = now;
            return;
        }
        current[at].wall += now.wall - started[at].wall;
        current[at].cpu += now.cpu - started[at].cpu;
    }
    void endTick(bool keep) {
        if (keep)
            ticks.push_back(current);
        std::fill(current.begin(), current.end(), Times{});
    }
    // A zone's mean over the ticks whose indices are given.
    Times mean(size_t zone, std::vector<size_t> const& which) const {
        Times sum;
        for (size_t tick : which)
            if (zone < ticks[tick].size()) {
                sum.wall += ticks[tick][zone].wall;
                sum.cpu += ticks[tick][zone].cpu;
            }
        double count = double(std::max<size_t>(1, which.size()));
        return {sum.wall / count, sum.cpu / count};
    }
};

// Bullet's timed stretches (BT_PROFILE, on in the system's library) into the zones of the tick
// being timed. Bullet calls these on the thread that steps the world; stretches nest.
TickZones* bulletZones = nullptr;
std::vector<char const*> openBulletZones;

void enterBulletZone(char const* name) {
    if (!bulletZones)
        return;
    openBulletZones.push_back(name);
    bulletZones->mark(name, true);
}

void leaveBulletZone() {
    if (!bulletZones || openBulletZones.empty())
        return;
    bulletZones->mark(openBulletZones.back(), false);
    openBulletZones.pop_back();
}

// A LoopServer in a temporary game folder, ticked every 25 ms from the bots' service passes,
// timing each tick and its zones.
struct PlayableServer {
    qvl::test::TempDir game;
    qvl::test::ScopedCurrentPath inGame{game.path()};
    std::shared_ptr<qvl::SettingManager> settings;
    qvl::ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<qvl::server::LoopServer> loop;
    std::vector<double> ticks, tickCpu, elapsedMs, substeps, manifolds, points, pairs;
    TickZones zones;
    int substepsThisTick = 0;
    double manifoldsThisTick = 0, pointsThisTick = 0, pairsThisTick = 0;
    btEnterProfileZoneFunc* bulletEnter = nullptr;
    btLeaveProfileZoneFunc* bulletLeave = nullptr;
    bool timing = false;
    bool stepDetail = false;
    bool readBetweenTicks = false;
    double lastTick = 0;

    bool start() {
        auto save = qvl::test::testdataDir() / "bls/megadump/Gamemode_Disease/save.bls";
        if (!std::filesystem::exists(save))
            return false;
        std::filesystem::create_directory_symlink(qvl::test::sourceDir() / "game/Assets", game / "Assets");
        std::filesystem::create_directories(game / "Saves");
        std::filesystem::create_symlink(save, game / "Saves/Disease.bls");
        qvl::test::writeFile(game / "serverstart.lua",
                             qvl::test::readFile(qvl::test::sourceDir() / "game/serverstart.lua") +
                                 "\nloadBlocklandSave(\"Disease.bls\")\n");
        settings = std::make_shared<qvl::SettingManager>((game / "Config/none.txt").string());
        qvl::populateDefaults(settings, false);
        settings->addBool("hosting/logupdatebytes", true, true, "Log Update Bytes");
        arguments.dedicated = true;
        loop = std::make_unique<qvl::server::LoopServer>(arguments, settings, "serverstart.lua",
                                                         qvl::test::freeLoopbackPort(), true, "", nullptr,
                                                         qvl::lua::makeServerScripting);
        if (!loop->started())
            return false;
        lastTick = nowMs();
        loop->tickZone = [this](char const* name, bool starting) { zones.mark(name, starting); };
        auto& world = *loop->data().world;
        world.beforeSubstep = [this, sweep = world.beforeSubstep](float seconds) {
            zones.mark("sweeps", true);
            substepsThisTick++;
            sweep(seconds);
            zones.mark("sweeps", false);
        };
        world.afterSubstep = [this, contacts = world.afterSubstep](float seconds) {
            zones.mark("contacts", true);
            contacts(seconds);
            zones.mark("contacts", false);
            if (stepDetail)
                countContacts();
        };
        Bot::setIdle([this] { tick(); });
        if (std::getenv("QVL_BENCH_STEP_DETAIL")) {
            stepDetail = true;
            bulletZones = &zones;
            bulletEnter = btGetCurrentEnterProfileZoneFunc();
            bulletLeave = btGetCurrentLeaveProfileZoneFunc();
            btSetCustomEnterProfileZoneFunc(enterBulletZone);
            btSetCustomLeaveProfileZoneFunc(leaveBulletZone);
        }
        return true;
    }
    void countContacts() {
        auto& world = *loop->data().world;
        int const count = world.dispatcher->getNumManifolds();
        manifoldsThisTick += count;
        for (int index = 0; index < count; index++)
            pointsThisTick += world.dispatcher->getManifoldByIndexInternal(index)->getNumContacts();
        pairsThisTick += world.broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
    }
    void tick() {
        double now = nowMs();
        if (now - lastTick < tickMs) {
            // The bots' pass comes back within a millisecond or so; the server reads what came
            // meanwhile in slices short enough to keep them served, stopping a millisecond before
            // the mark as the dedicated loop does, so the ticks keep their pace.
            double const left = lastTick + tickMs - now - 1.0;
            if (readBetweenTicks && left > 0)
                loop->receiveUntil(qvl::getTicksMS() + std::min(1.0, left));
            return;
        }
        float elapsed = float(std::min(now - lastTick, 100.0));
        lastTick = now;
        double before = nowMs(), cpuBefore = threadCpuMs();
        loop->run(elapsed, arguments, settings);
        if (timing) {
            ticks.push_back(nowMs() - before);
            elapsedMs.push_back(elapsed);
            substeps.push_back(substepsThisTick);
            manifolds.push_back(manifoldsThisTick);
            points.push_back(pointsThisTick);
            pairs.push_back(pairsThisTick);
            tickCpu.push_back(threadCpuMs() - cpuBefore);
        }
        zones.endTick(timing);
        substepsThisTick = 0;
        manifoldsThisTick = pointsThisTick = pairsThisTick = 0;
        openBulletZones.clear();
    }
    void clearTimes() {
        ticks.clear();
        tickCpu.clear();
        elapsedMs.clear();
        manifolds.clear();
        points.clear();
        pairs.clear();
        substeps.clear();
        zones.ticks.clear();
    }
    ~PlayableServer() {
        if (bulletZones) {
            btSetCustomEnterProfileZoneFunc(bulletEnter);
            btSetCustomLeaveProfileZoneFunc(bulletLeave);
            bulletZones = nullptr;
        }
        Bot::setIdle({});
        if (loop)
            loop->tickZone = {};
        loop.reset();
    }
};

void BM_PlayableServer(benchmark::State& state) {
    qvl::test::LogCapture log;
    state.SetLabel(state.range(0) ? "socket read between ticks" : "socket read in the tick");
    for (auto _ : state) {
        if (enet_initialize() != 0) {
            state.SkipWithError("ENet did not start");
            return;
        }
        {
            PlayableServer server;
            if (!server.start()) {
                state.SkipWithError("no test data, or the server did not start");
                enet_deinitialize();
                return;
            }
            server.timing = true;
            server.readBetweenTicks = state.range(0) != 0;
            std::vector<std::unique_ptr<Bot>> bots;
            std::vector<double> joins;
            for (int index = 0; index < botCount; index++) {
                auto player = std::make_unique<Bot>("127.0.0.1", unsigned(server.loop->port()));
                uint64_t startMs = 0;
                player->beginJoin("Bot" + std::to_string(index));
                if (!player->finishJoin().loaded()) {
                    state.SkipWithError("a bot did not join");
                    break;
                }
                // The world is in once its brick packets stop coming for half a second.
                size_t seen = 0;
                double quietSince = nowMs();
                while (nowMs() - quietSince < 500) {
                    Bot::pumpFor(20ms);
                    size_t now = player->received(wireId(ServerPacketId::addBricks)).size();
                    if (now != seen) {
                        seen = now;
                        quietSince = nowMs();
                    }
                }
                for (BotEvent const& event : player->record())
                    if (event.kind == BotEvent::Kind::sent &&
                        event.type() == wireId(RequestId::applyConnectionRequest)) {
                        startMs = event.ms;
                        break;
                    }
                auto bricks = player->received(wireId(ServerPacketId::addBricks));
                uint64_t lastMs = bricks.empty() ? startMs : bricks.back().ms;
                joins.push_back(double(lastMs - startMs));
                bots.push_back(std::move(player));
            }
            if (bots.size() != size_t(botCount))
                break;

            // Everyone plays: walks and jets in turns, plants a brick of its own and chats.
            server.clearTimes();
            log.clear();
            double const began = nowMs();
            int round = 0;
            while (nowMs() - began < double(std::chrono::milliseconds(playTime).count())) {
                for (size_t index = 0; index < bots.size(); index++) {
                    Bot& player = *bots[index];
                    float angle = float(index) * 0.2f + float(round) * 0.3f;
                    uint8_t bits = (round + int(index)) % 3 == 0 ? uint8_t(forwardBit | jetBit) : forwardBit;
                    player.move(bits, {std::cos(angle), 0.0f, std::sin(angle)});
                    if (round % 4 == int(index % 4))
                        player.plant(int(index) * 4 - 60, 40 + round, 80, 1, 1, 1);
                    if (round % 5 == int(index % 5))
                        player.chat("round " + std::to_string(round));
                }
                Bot::pumpFor(500ms);
                round++;
            }
            std::vector<double> bytes = loggedUpdateBytes(log);
            double sum = 0;
            for (double tick : server.ticks)
                sum += tick;
            state.counters["tick_mean_ms"] = server.ticks.empty() ? 0 : sum / double(server.ticks.size());
            state.counters["tick_p99_ms"] = percentile(server.ticks, 0.99);
            state.counters["tick_max_ms"] = percentile(server.ticks, 1.0);
            double bytesSum = 0;
            for (double value : bytes)
                bytesSum += value;
            state.counters["update_bytes_mean"] = bytes.empty() ? 0 : bytesSum / double(bytes.size());
            state.counters["update_bytes_max"] = percentile(bytes, 1.0);
            state.counters["update_budget"] = 8192;
            state.counters["join_max_ms"] = percentile(joins, 1.0);
            state.counters["join_mean_ms"] = [&] {
                double total = 0;
                for (double join : joins)
                    total += join;
                return joins.empty() ? 0 : total / double(joins.size());
            }();
            // Each zone's mean over all ticks and over the slow ones (at or above the 99th
            // percentile), which names what makes a slow tick.
            // On a loaded machine the slowest ticks by the wall clock are mostly ticks the thread
            // waited through, so the ticks slowest in processor time are listed too.
            double p99 = percentile(server.ticks, 0.99), cpuP99 = percentile(server.tickCpu, 0.99);
            std::vector<size_t> all, slow, slowCpu;
            for (size_t index = 0; index < server.ticks.size(); index++) {
                all.push_back(index);
                if (server.ticks[index] >= p99)
                    slow.push_back(index);
                if (server.tickCpu[index] >= cpuP99)
                    slowCpu.push_back(index);
            }
            std::printf("zone ms per tick, wall clock and processor: mean of all %zu ticks / mean of the %zu "
                        "slowest; processor time of the %zu slowest in processor time\n",
                        all.size(), slow.size(), slowCpu.size());
            for (size_t zone = 0; zone < server.zones.names.size(); zone++) {
                std::string const& name = server.zones.names[zone];
                TickZones::Times allMean = server.zones.mean(zone, all), slowMean = server.zones.mean(zone, slow);
                std::printf("  %-12s wall %7.3f %7.3f   cpu %7.3f %7.3f %7.3f\n", name.c_str(), allMean.wall,
                            slowMean.wall, allMean.cpu, slowMean.cpu, server.zones.mean(zone, slowCpu).cpu);
                state.counters["zone_" + name + "_mean_ms"] = allMean.wall;
                state.counters["zone_" + name + "_slow_ms"] = slowMean.wall;
            }
            // The milliseconds each tick stepped and the physics substeps that took (a 25 ms tick
            // steps one or two of a sixtieth of a second, in turns), and with the step's detail
            // what its substeps ended with: contact manifolds, contact points, broadphase pairs.
            auto meanOf = [&](std::vector<double> const& values, std::vector<size_t> const& which) {
                double sum = 0;
                for (size_t index : which)
                    sum += values[index];
                return which.empty() ? 0 : sum / double(which.size());
            };
            std::vector<std::pair<char const*, std::vector<double> const*>> rows{{"elapsed", &server.elapsedMs},
                                                                                 {"substeps", &server.substeps}};
            if (server.stepDetail)
                rows.insert(rows.end(),
                            {{"manifolds", &server.manifolds}, {"points", &server.points}, {"pairs", &server.pairs}});
            for (auto [name, values] : rows)
                std::printf("  %-12s %7.3f %7.3f %7.3f\n", name, meanOf(*values, all), meanOf(*values, slow),
                            meanOf(*values, slowCpu));
            // The processor time of the ticks that stepped the physics once and of those that
            // stepped it twice: the second substep alone sets many ticks apart from the rest.
            for (double count : {1.0, 2.0}) {
                std::vector<double> these;
                for (size_t index = 0; index < server.tickCpu.size(); index++)
                    if (server.substeps[index] == count)
                        these.push_back(server.tickCpu[index]);
                double total = 0;
                for (double tick : these)
                    total += tick;
                std::printf("  ticks of %.0f substep(s): %zu, processor ms mean %.3f, 99th percentile %.3f\n", count,
                            these.size(), these.empty() ? 0.0 : total / double(these.size()), percentile(these, 0.99));
            }
            double cpuSum = 0;
            for (double tick : server.tickCpu)
                cpuSum += tick;
            state.counters["tick_cpu_mean_ms"] = server.tickCpu.empty() ? 0 : cpuSum / double(server.tickCpu.size());
            state.counters["tick_cpu_p99_ms"] = percentile(server.tickCpu, 0.99);
            std::ostringstream each;
            for (size_t index = 0; index < joins.size(); index++)
                each << (index ? " " : "") << joins[index];
            std::printf("join ms per bot: %s\n", each.str().c_str());
            for (auto& player : bots)
                player->quit();
            Bot::pumpFor(500ms);
        }
        enet_deinitialize();
    }
}
BENCHMARK(BM_PlayableServer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

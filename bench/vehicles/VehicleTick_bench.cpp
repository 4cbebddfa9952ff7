// The server tick with twenty driven vehicles: a real server loop in process (headless, the ground
// plane) holds 20 cars loaded from the 200-brick vehicle file (four wheels), 60 studs apart, each
// driven by the script's vehicle:drive(true, false, true) so that it circles, with four bots joined
// receiving their records; each tick is 25 ms of the server's clock, as on a dedicated server.
// Over 2,000 ticks after 200 of warm-up it reports the driving pass, the physics step with its
// substep hooks, the pass after the step, the vehicles' records and the whole tick (mean, 99th
// percentile, maximum, and the whole tick's longest and 99th percentile over its mean), the
// allocations inside the two vehicle passes and the contact manifolds left after the last tick,
// and prints the 20 longest ticks with their stretches and substeps; once with the water off and
// once with it on at wave strength 0.5. QVL_BENCH_TICKS_CSV=PREFIX writes every tick to
// PREFIX.dry.csv and PREFIX.water.csv; QVL_BENCH_YARDSTICKS times fixed work after each tick.
// With twenty parked cars (the shipped car, twelve studs apart, all asleep on their wheels) and
// with none, one bot watching: the processor time of the tick alone and of the tick with its
// wait paced as the dedicated server paces it (what the process costs a machine), in each world,
// and the ratios of the two, with each world's tick stretches beside them.
// On the client side: updateSnapshot for 100 four-wheel vehicles (per frame, with allocations),
// and the packets 34 of a 10,000-brick vehicle applied to a headless copy, finishClient included.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "BenchClock.h"
#include "BenchServer.h"
#include "Bot.h"
#include "CountedAllocations.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/VehicleBricksPacket.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "network/ReplicationPass.h"
#include "server/LoopServer.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "simulation/SimObject.h"
#include "vehicles/Vehicle.h"

namespace {

using namespace qvl;

constexpr int vehicleCount = 20;
constexpr int botCount = 4;
constexpr int warmUpTicks = 200;
constexpr int measuredTicks = 2000;

std::string readFixture(std::string const& name) {
    std::ifstream in(std::filesystem::path(QVL_SOURCE_DIR) / "tests/data/saves" / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string const startScript = R"(
cars = {}
for i = 0, )" + std::to_string(vehicleCount - 1) +
                                R"( do
  local car = loadVehicleFile("bench", (i % 5) * 60, 0, (i // 5) * 60)
  if car then
    car:drive(true, false, true)
    cars[#cars + 1] = car
  end
end
info("Bench cars: " .. #cars)
)";

// Every measured tick on its own: its number, its physics substeps, and the wall and processor
// time (milliseconds) of the whole tick and of the stretches the loop names, so that the longest
// ticks can be told apart (a slow step, a burst of records, work outside every stretch) and
// matched between runs. A clock read costs about a third of a microsecond here, a few percent of
// a tick: only the stretches worth telling apart are timed.
class TickLog {
public:
    // "vehicleRecords" lies inside "replication"; "rest" is the tick less the outermost ones.
    static constexpr std::array<std::string_view, 6> zones = {"vehicles",       "step",     "vehiclesAfterStep",
                                                              "vehicleRecords", "requests", "replication"};
    static constexpr size_t zoneCount = zones.size();

    struct Tick {
        int number = 0;
        int substeps = 0;
        double wall = 0, cpu = 0;
        std::array<double, zoneCount> zoneWall{}, zoneCpu{};
        double yardstick = 0, wideYardstick = 0, sharedYardstick = 0; // with QVL_BENCH_YARDSTICKS
        double restWall() const { return wall - outermost(zoneWall); }
        double restCpu() const { return cpu - outermost(zoneCpu); }
        static double outermost(std::array<double, zoneCount> const& times) {
            double sum = 0;
            for (size_t zone = 0; zone < zoneCount; zone++)
                if (zones[zone] != "vehicleRecords")
                    sum += times[zone];
            return sum;
        }
    };

    // Room for `ticks`, its pages touched now rather than inside the measured ticks.
    void reserve(size_t ticks) {
        ticks_.assign(ticks, Tick{});
        ticks_.clear();
    }
    void beginTick(int number) {
        ticks_.emplace_back().number = number;
        wallStarted = bench::nowMs();
        cpuStarted = bench::threadCpuMs();
    }
    void endTick() {
        double const wall = bench::nowMs(), cpu = bench::threadCpuMs();
        ticks_.back().wall = wall - wallStarted;
        ticks_.back().cpu = cpu - cpuStarted;
    }
    void zone(std::string_view name, bool starting) {
        if (ticks_.empty())
            return;
        size_t const index = size_t(std::find(zones.begin(), zones.end(), name) - zones.begin());
        if (index >= zoneCount)
            return;
        double const wall = bench::nowMs(), cpu = bench::threadCpuMs();
        if (starting) {
            zoneWallStarted[index] = wall;
            zoneCpuStarted[index] = cpu;
            if (countAllocations)
                allocationsStarted[index] = allocations.load();
            return;
        }
        if (countAllocations)
            allocationsInside[index] += allocations.load() - allocationsStarted[index];
        ticks_.back().zoneWall[index] += wall - zoneWallStarted[index];
        ticks_.back().zoneCpu[index] += cpu - zoneCpuStarted[index];
    }
    void substep() {
        if (!ticks_.empty())
            ticks_.back().substeps++;
    }
    std::vector<Tick> const& ticks() const { return ticks_; }
    bool countAllocations = false;
    size_t allocationsIn(std::string_view zone) const {
        return allocationsInside[size_t(std::find(zones.begin(), zones.end(), zone) - zones.begin())];
    }

    // Fixed pieces of work timed after the tick, outside it: a chain of dependent multiplications
    // over 64 KiB (the core's own caches), the same reads with eight independent sums (as many
    // operations at once as the core runs, which a busy neighbour on the same physical core of
    // the host takes from), and a walk through 8 MiB in a fixed random order, a cache line a step
    // (the last-level cache the machine's cores share). When the tick slows and they do too, the
    // processor slowed, not the game's work.
    void yardsticks() {
        static std::vector<float> const values = [] {
            std::vector<float> fresh(16384);
            for (size_t index = 0; index < fresh.size(); index++)
                fresh[index] = float(index % 97) * 0.01f;
            return fresh;
        }();
        static std::vector<uint32_t> const links = [] {
            size_t const lines = (8u << 20) / 64, stride = 64 / sizeof(uint32_t);
            std::vector<uint32_t> order(lines);
            for (size_t index = 0; index < lines; index++)
                order[index] = uint32_t(index);
            std::mt19937 random(7);
            std::shuffle(order.begin() + 1, order.end(), random);
            std::vector<uint32_t> next(lines * stride);
            for (size_t index = 0; index < lines; index++)
                next[order[index] * stride] = uint32_t(order[(index + 1) % lines] * stride);
            return next;
        }();
        Tick& tick = ticks_.back();
        double started = bench::threadCpuMs();
        float chain = 0;
        for (int pass = 0; pass < 4; pass++)
            for (size_t index = 0; index + 2 < values.size(); index += 3)
                chain = chain * 0.999f + values[index] * values[index + 1] - values[index + 2];
        double now = bench::threadCpuMs();
        tick.yardstick = now - started;
        started = now;
        std::array<float, 8> wide{};
        for (int pass = 0; pass < 4; pass++)
            for (size_t index = 0; index + wide.size() <= values.size(); index += wide.size())
                for (size_t lane = 0; lane < wide.size(); lane++)
                    wide[lane] =
                        wide[lane] * 0.999f + values[index + lane] * values[(index + lane * 3) % values.size()];
        now = bench::threadCpuMs();
        tick.wideYardstick = now - started;
        started = now;
        for (int step = 0; step < 2000; step++)
            walkAt = links[walkAt];
        tick.sharedYardstick = bench::threadCpuMs() - started;
        for (float lane : wide)
            chain += lane;
        sink = chain + float(walkAt);
    }

    // The mean, 99th percentile and longest of the whole tick and of the four vehicle stretches,
    // in both clocks, under the names the benchmark always reported; and the longest and the
    // 99th percentile over the mean.
    void report(benchmark::State& state) const {
        auto counters = [&](std::string const& name, auto const& time) {
            std::vector<double> sorted;
            for (Tick const& tick : ticks_)
                sorted.push_back(time(tick));
            if (sorted.empty())
                return 0.0;
            std::sort(sorted.begin(), sorted.end());
            double sum = 0;
            for (double one : sorted)
                sum += one;
            double const mean = sum / double(sorted.size());
            double const p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
            state.counters[name + "MeanMs"] = mean;
            state.counters[name + "P99Ms"] = p99;
            state.counters[name + "MaxMs"] = sorted.back();
            return mean;
        };
        std::pair<char const*, char const*> const named[] = {{"vehicles", "updateVehicles"},
                                                             {"step", "physicsStep"},
                                                             {"vehiclesAfterStep", "afterStep"},
                                                             {"vehicleRecords", "vehicleRecords"}};
        for (auto const& [zone, name] : named) {
            size_t const index = size_t(std::find(zones.begin(), zones.end(), zone) - zones.begin());
            counters(name, [&](Tick const& tick) { return tick.zoneWall[index]; });
            counters(std::string(name) + "Cpu", [&](Tick const& tick) { return tick.zoneCpu[index]; });
        }
        for (bool cpu : {false, true}) {
            std::string const name = cpu ? "tickCpu" : "tick";
            double const mean = counters(name, [&](Tick const& tick) { return cpu ? tick.cpu : tick.wall; });
            if (mean > 0) {
                state.counters[name + "MaxOverMean"] = state.counters[name + "MaxMs"].value / mean;
                state.counters[name + "P99OverMean"] = state.counters[name + "P99Ms"].value / mean;
            }
        }
    }

    // The `count` longest ticks by processor time or wall, longest first, one line each with its
    // stretches (processor time/wall, microseconds), after the mean tick of each substep count.
    void print(std::string const& title, size_t count, bool byCpu) const {
        std::vector<Tick const*> order;
        for (Tick const& tick : ticks_)
            order.push_back(&tick);
        std::sort(order.begin(), order.end(),
                  [&](Tick const* a, Tick const* b) { return byCpu ? a->cpu > b->cpu : a->wall > b->wall; });
        order.resize(std::min(order.size(), count));
        std::fprintf(stderr, "%s: the %zu longest ticks by %s, microseconds of processor time/wall\n", title.c_str(),
                     order.size(), byCpu ? "processor time" : "wall");
        std::fprintf(stderr, "  %6s %3s %13s", "tick", "sub", "whole");
        for (std::string_view zone : zones)
            std::fprintf(stderr, " %17.*s", int(zone.size()), zone.data());
        std::fprintf(stderr, " %13s\n", "rest");
        std::map<int, std::pair<size_t, Tick>> bySubsteps;
        for (Tick const& tick : ticks_) {
            auto& [ticks, sum] = bySubsteps[tick.substeps];
            ticks++;
            sum.substeps = tick.substeps;
            sum.wall += tick.wall;
            sum.cpu += tick.cpu;
            for (size_t zone = 0; zone < zoneCount; zone++) {
                sum.zoneWall[zone] += tick.zoneWall[zone];
                sum.zoneCpu[zone] += tick.zoneCpu[zone];
            }
        }
        for (auto const& [substeps, entry] : bySubsteps) {
            Tick mean = entry.second;
            double const share = 1.0 / double(entry.first);
            mean.wall *= share;
            mean.cpu *= share;
            for (size_t zone = 0; zone < zoneCount; zone++) {
                mean.zoneWall[zone] *= share;
                mean.zoneCpu[zone] *= share;
            }
            printLine(mean, "mean");
        }
        for (Tick const* tick : order)
            printLine(*tick, std::to_string(tick->number));
    }

    // One line a tick, in milliseconds: number, substeps, the whole tick's wall and processor
    // time, each stretch's, then the yardsticks'.
    void writeCsv(std::string const& path) const {
        std::ofstream out(path);
        out << "tick,substeps,wall,cpu";
        for (std::string_view zone : zones)
            out << ',' << zone << "Wall," << zone << "Cpu";
        out << ",yardstick,wideYardstick,sharedYardstick\n";
        for (Tick const& tick : ticks_) {
            out << tick.number << ',' << tick.substeps << ',' << tick.wall << ',' << tick.cpu;
            for (size_t zone = 0; zone < zoneCount; zone++)
                out << ',' << tick.zoneWall[zone] << ',' << tick.zoneCpu[zone];
            out << ',' << tick.yardstick << ',' << tick.wideYardstick << ',' << tick.sharedYardstick << '\n';
        }
    }

private:
    static void printLine(Tick const& tick, std::string const& name) {
        std::fprintf(stderr, "  %6s %3d %6.1f/%6.1f", name.c_str(), tick.substeps, tick.cpu * 1000, tick.wall * 1000);
        for (size_t zone = 0; zone < zoneCount; zone++)
            std::fprintf(stderr, "     %6.1f/%6.1f", tick.zoneCpu[zone] * 1000, tick.zoneWall[zone] * 1000);
        std::fprintf(stderr, " %6.1f/%6.1f\n", tick.restCpu() * 1000, tick.restWall() * 1000);
    }

    std::vector<Tick> ticks_;
    double wallStarted = 0, cpuStarted = 0;
    std::array<double, zoneCount> zoneWallStarted{}, zoneCpuStarted{};
    std::array<size_t, zoneCount> allocationsStarted{}, allocationsInside{};
    uint32_t walkAt = 0;
    float sink = 0;
};

void BM_TwentyDrivenVehicles(benchmark::State& state) {
    bool water = state.range(0) != 0;
    // The ticks run back to back, but each is 25 ms of the server's time, as a dedicated
    // server's are: its clock moves on by a tick each time, so the vehicles' records go out
    // every tick as they do there (on the wall clock they waited for 25 ms of real time, one tick
    // in about 130 here, and ran cold), and so does its once-a-second work.
    double simulatedMs = getTicksMS();
    simulation::ScopedSimulationClock serverClock([&] { return simulatedMs; });
    struct ReplicationClock {
        std::function<double()> previous = network::ReplicationPass::clock;
        explicit ReplicationClock(std::function<double()> clock) {
            network::ReplicationPass::resetClocks();
            network::ReplicationPass::clock = std::move(clock);
        }
        ~ReplicationClock() {
            network::ReplicationPass::clock = previous;
            network::ReplicationPass::resetClocks();
        }
    } replicationClock([&] { return simulatedMs; });
    bench::BenchServer server("vehicle_tick", startScript,
                              {{"Saves/Vehicles/bench.qvl", readFixture("vehicle_bench_200.qvl")}});
    if (!server.loop || !server.loop->started()) {
        state.SkipWithError("the server did not start");
        return;
    }
    server::LoopServer& loop = *server.loop;
    auto tick = [&] {
        simulatedMs += 25;
        loop.run(25.0f, server.arguments, server.settings);
    };
    if (loop.data().vehicles->objects.size() != size_t(vehicleCount)) {
        state.SkipWithError("the cars were not loaded");
        return;
    }
    auto& data = loop.data();
    data.hasWater = water;
    data.waterLevel = 1.0f;
    data.windStrength = water ? 0.5f : 0.0f;

    std::vector<std::unique_ptr<bot::Bot>> bots;
    bot::Bot::setIdle(tick);
    for (int index = 0; index < botCount; index++) {
        bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", loop.port()));
        bots.back()->beginJoin("Bench" + std::to_string(index));
    }
    bot::Bot::waitUntil([&] {
        return std::all_of(bots.begin(), bots.end(),
                           [](auto const& one) { return one->joinStage() == bot::JoinStage::loaded; });
    });
    bot::Bot::setIdle({});

    TickLog log;
    bool const yardsticks = std::getenv("QVL_BENCH_YARDSTICKS") != nullptr;
    loop.tickZone = [&](char const* zone, bool starting) { log.zone(zone, starting); };
    auto const substepHook = data.world->beforeSubstep;
    data.world->beforeSubstep = [&](float seconds) {
        log.substep();
        if (substepHook)
            substepHook(seconds);
    };
    // The vehicles' update records that reached the bots (packet 4: type, kind, count, records).
    size_t recordsReceived = 0;
    auto settle = [&] {
        for (auto const& one : bots) {
            for (bot::BotEvent const& event : one->received(network::ReplicationPass::updateType))
                if (event.size() >= network::ReplicationPass::headerBytes &&
                    event.u8(1) == uint8_t(simulation::SimObjectType::vehicle))
                    recordsReceived += event.u8(2);
            one->forgetRecord();
        }
        bot::Bot::pumpAll();
    };
    for (auto _ : state) {
        for (int number = 0; number < warmUpTicks; number++) {
            tick();
            settle();
        }
        log.reserve(measuredTicks);
        recordsReceived = 0;
        log.countAllocations = true;
        for (int number = 0; number < measuredTicks; number++) {
            log.beginTick(warmUpTicks + number);
            tick();
            log.endTick();
            if (yardsticks)
                log.yardsticks();
            settle();
        }
        log.countAllocations = false;
        state.SetIterationTime(log.ticks().empty() ? 0 : log.ticks().back().wall / 1000.0);
    }
    loop.tickZone = {};
    data.world->beforeSubstep = substepHook;
    size_t left = data.vehicles->objects.size();
    // Contact pairs kept after the last tick: on their wheels the cars' bricks touch nothing.
    int manifolds = data.world ? data.world->dispatcher->getNumManifolds() : -1;
    bots.clear();
    log.report(state);
    std::string const title = water ? "water on" : "water off";
    log.print(title, 20, true);
    log.print(title, 20, false);
    if (char const* path = std::getenv("QVL_BENCH_TICKS_CSV"))
        log.writeCsv(std::string(path) + (water ? ".water.csv" : ".dry.csv"));
    state.counters["allocationsInUpdateVehicles"] = double(log.allocationsIn("vehicles"));
    state.counters["allocationsInAfterStep"] = double(log.allocationsIn("vehiclesAfterStep"));
    // About one a car, bot and tick: every car's record goes to every watcher each tick.
    state.counters["vehicleRecordsPerBotTick"] = double(recordsReceived) / double(botCount * measuredTicks);
    state.counters["vehiclesLeft"] = double(left);
    state.counters["contactManifolds"] = double(manifolds);
}
BENCHMARK(BM_TwentyDrivenVehicles)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processor times in microseconds, after the cars (if any) fell asleep: of the tick alone, of
// the tick with the wait for the next one as the dedicated server keeps time (the socket read
// until the mark, then a sleep), and each stretch's share of a tick in `parts`.
struct WatchedWorld {
    double tickCpuUs = 0;
    double periodCpuUs = 0;
    double settleTicks = 0;
    double asleep = 0; // the cars asleep at the end
    std::vector<std::pair<std::string, double>> parts;
};

WatchedWorld watchWorld(bool cars, int ticks, int pacedTicks) {
    WatchedWorld result;
    std::string const script =
        cars ? "for i = 0, 19 do loadVehicleFile(\"car\", -120 + i * 12, 0, 20) end\n" : std::string("-- empty\n");
    bench::BenchServer server(cars ? "parked_cars" : "parked_empty", script,
                              {{"Saves/Vehicles/car.qvl", readFixture("vehicle_shipped_car.qvl")}});
    if (!server.loop || !server.loop->started())
        return result;
    server::LoopServer& loop = *server.loop;
    auto tick = [&] { loop.run(25.0f, server.arguments, server.settings); };
    bot::Bot::setIdle(tick);
    bot::Bot watcher("127.0.0.1", loop.port());
    watcher.beginJoin("Watcher");
    bot::Bot::waitUntil([&] { return watcher.joinStage() == bot::JoinStage::loaded; });
    bot::Bot::setIdle({});
    auto pump = [&] {
        watcher.forgetRecord();
        bot::Bot::pumpAll();
    };
    auto& vehicles = loop.data().vehicles->objects;
    auto allAsleep = [&] {
        return std::all_of(vehicles.begin(), vehicles.end(), [](auto const& vehicle) {
            return vehicle->getBody() && vehicle->getBody()->getActivationState() == ISLAND_SLEEPING;
        });
    };
    int settling = 0;
    for (; settling < 2400 && !(allAsleep() && settling >= 200); settling++) {
        tick();
        pump();
    }
    result.settleTicks = settling;
    // The whole tick first, timed ten ticks at a time between the bot's turns (a clock read
    // costs about as much as a quiet tick's stretch); then the stretches, whose clock reads add
    // to the tick.
    double cpu = 0;
    for (int number = 0; number < ticks; number += 10) {
        double started = bench::threadCpuMs();
        for (int one = 0; one < 10; one++)
            tick();
        cpu += bench::threadCpuMs() - started;
        pump();
    }
    result.tickCpuUs = cpu * 1000.0 / ticks;
    // Paced as the dedicated server is: a tick every 25 ms, its socket read until a millisecond
    // before the mark; the bot's turn comes after each period, outside the time.
    double periodCpu = 0;
    for (int number = 0; number < pacedTicks; number++) {
        auto const mark = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
        double started = bench::threadCpuMs();
        tick();
        double const waitMs = std::chrono::duration<double, std::milli>(mark - std::chrono::milliseconds(1) -
                                                                        std::chrono::steady_clock::now())
                                  .count();
        if (waitMs > 0)
            loop.receiveUntil(getTicksMS() + waitMs);
        std::this_thread::sleep_until(mark);
        periodCpu += bench::threadCpuMs() - started;
        pump();
    }
    result.periodCpuUs = periodCpu * 1000.0 / pacedTicks;
    std::map<std::string, double> zoneCpu, zoneStart;
    loop.tickZone = [&](char const* zone, bool starting) {
        double now = bench::threadCpuMs();
        if (starting)
            zoneStart[zone] = now;
        else
            zoneCpu[zone] += now - zoneStart[zone];
    };
    for (int number = 0; number < ticks; number++) {
        tick();
        pump();
    }
    loop.tickZone = {};
    result.asleep = double(std::count_if(vehicles.begin(), vehicles.end(), [](auto const& vehicle) {
        return vehicle->getBody() && vehicle->getBody()->getActivationState() == ISLAND_SLEEPING;
    }));
    for (auto const& [zone, ms] : zoneCpu)
        result.parts.emplace_back(zone, ms * 1000.0 / ticks);
    return result;
}

void BM_TwentyParkedVehicles(benchmark::State& state) {
    constexpr int ticks = 8000;
    constexpr int pacedTicks = 800; // 20 s
    for (auto _ : state) {
        WatchedWorld empty = watchWorld(false, ticks, pacedTicks);
        WatchedWorld parked = watchWorld(true, ticks, pacedTicks);
        if (empty.tickCpuUs <= 0 || parked.tickCpuUs <= 0) {
            state.SkipWithError("a server did not start");
            return;
        }
        state.counters["emptyTickCpuUs"] = empty.tickCpuUs;
        state.counters["parkedTickCpuUs"] = parked.tickCpuUs;
        state.counters["parkedOverEmpty"] = parked.tickCpuUs / empty.tickCpuUs;
        state.counters["emptyPeriodCpuUs"] = empty.periodCpuUs;
        state.counters["parkedPeriodCpuUs"] = parked.periodCpuUs;
        state.counters["parkedOverEmptyPaced"] = parked.periodCpuUs / empty.periodCpuUs;
        state.counters["settleTicks"] = parked.settleTicks;
        state.counters["carsAsleep"] = parked.asleep;
        for (auto const& [zone, us] : parked.parts)
            state.counters["parked_" + zone + "CpuUs"] = us;
        for (auto const& [zone, us] : empty.parts)
            state.counters["empty_" + zone + "CpuUs"] = us;
        state.SetIterationTime(parked.tickCpuUs / 1e6);
    }
}
BENCHMARK(BM_TwentyParkedVehicles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The client's frame step of 100 four-wheel vehicles between update records.
void BM_UpdateSnapshotHundredVehicles(benchmark::State& state) {
    double now = 100000;
    simulation::ScopedSimulationClock clock([&] { return now; });
    simulation::ObjHolder<vehicles::Vehicle> holder(simulation::SimObjectType::vehicle, nullptr);
    std::vector<std::shared_ptr<vehicles::Vehicle>> list;
    for (int index = 0; index < 100; index++) {
        auto vehicle = holder.create();
        vehicle->wheels.resize(4);
        for (int snapshot = 0; snapshot < 8; snapshot++)
            vehicle->interpolator.addSnapshot(glm::vec3(index * 10.0f, 1, snapshot * 0.5f), glm::quat(1, 0, 0, 0),
                                              float(now + snapshot * 25), 25);
        vehicle->netVelocity = {0, 0, 20};
        list.push_back(vehicle);
    }
    size_t before = allocations.load();
    int64_t frames = 0;
    for (auto _ : state) {
        now += 16;
        for (auto const& vehicle : list)
            vehicle->updateSnapshot(16.0f);
        frames++;
    }
    state.counters["allocationsPerFrame"] = frames ? double(allocations.load() - before) / double(frames) : 0;
    holder.clear();
}
BENCHMARK(BM_UpdateSnapshotHundredVehicles)->Unit(benchmark::kMicrosecond);

// The packets 34 of a 10,000-brick vehicle on a headless copy: gathered and finished.
void BM_ApplyBricksOfTenThousandBrickVehicle(benchmark::State& state) {
    auto world = std::make_shared<simulation::PhysicsWorld>();
    std::vector<std::string> packets;
    {
        simulation::ObjHolder<vehicles::Vehicle> server(simulation::SimObjectType::vehicle, nullptr);
        server.clientSetNextId(3);
        auto source = server.create();
        for (int index = 0; index < 10'000; index++) {
            bricks::Brick brick;
            brick.x = index % 40;
            brick.y = index / 1600;
            brick.z = (index / 40) % 40;
            source->bricks.push_back(brick);
        }
        packets = source->makeBrickPackets();
        server.clear();
    }
    ExecutableArguments arguments{0, nullptr};
    arguments.connectionStage = ConnectionStage::inGame;
    for (auto _ : state) {
        state.PauseTiming();
        client::ClientProgramData data;
        data.physicsWorld = world;
        client::Simulation copy;
        copy.buildRegistries();
        auto vehicle = copy.vehicles->createWithID(3);
        vehicle->brickCount = 10'000;
        vehicle->hasDrawnTransform = true;
        state.ResumeTiming();
        for (std::string const& bytes : packets) {
            client::VehicleBricksPacket packet(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
            packet.applyPacket(data, copy, arguments);
        }
        state.PauseTiming();
        if (!vehicle->getBody())
            state.SkipWithError("the vehicle was not finished");
        copy.leave();
        state.ResumeTiming();
    }
    state.counters["packets"] = double(packets.size());
}
BENCHMARK(BM_ApplyBricksOfTenThousandBrickVehicle)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();

// The server tick with twenty driven vehicles: a real server loop in process (headless, the ground
// plane) holds 20 cars loaded from the 200-brick vehicle file (four wheels), 60 studs apart, each
// driven by the script's vehicle:drive(true, false, true) so that it circles, with four bots joined
// receiving their records. Over 2,000 ticks after 200 of warm-up it reports the driving pass, the
// physics step with its substep hooks, the pass after the step, the vehicles' records and the whole
// tick (mean, 99th percentile, maximum), the allocations inside the two vehicle passes and the
// contact manifolds left after the last tick; once with the water off and once with it on at wave
// strength 0.5.
// With twenty parked cars (the shipped car, twelve studs apart, all asleep on their wheels) and
// with none, one bot watching: the processor time of the tick alone and of the tick with its
// wait paced as the dedicated server paces it (what the process costs a machine), in each world,
// and the ratios of the two, with each world's tick stretches beside them.
// On the client side: updateSnapshot for 100 four-wheel vehicles (per frame, with allocations),
// and the packets 34 of a 10,000-brick vehicle applied to a headless copy, finishClient included.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
#include "network/ObjHolder.h"
#include "server/LoopServer.h"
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
for i = 0, )" + std::to_string(vehicleCount - 1) + R"( do
  local car = loadVehicleFile("bench", (i % 5) * 60, 0, (i // 5) * 60)
  if car then
    car:drive(true, false, true)
    cars[#cars + 1] = car
  end
end
info("Bench cars: " .. #cars)
)";

// Times of one stretch, in milliseconds: wall clock, and the thread's processor time (which on a
// loaded machine leaves out the waits for a processor).
struct Stretch {
    std::vector<double> times, cpuTimes;
    double started = 0, cpuStarted = 0;
    size_t allocationsAtStart = 0;
    size_t allocationsInside = 0;
    bool counting = false;
    void begin() {
        started = bench::nowMs();
        cpuStarted = bench::threadCpuMs();
        allocationsAtStart = allocations.load();
    }
    void end() {
        // Counted before the bookkeeping below can allocate.
        if (counting)
            allocationsInside += allocations.load() - allocationsAtStart;
        times.push_back(bench::nowMs() - started);
        cpuTimes.push_back(bench::threadCpuMs() - cpuStarted);
    }
    void report(benchmark::State& state, std::string const& name) {
        report(state, name, times);
        report(state, name + "Cpu", cpuTimes);
    }
    static void report(benchmark::State& state, std::string const& name, std::vector<double> const& times) {
        if (times.empty())
            return;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double one : sorted)
            sum += one;
        state.counters[name + "MeanMs"] = sum / double(sorted.size());
        state.counters[name + "P99Ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
        state.counters[name + "MaxMs"] = sorted.back();
    }
};

void BM_TwentyDrivenVehicles(benchmark::State& state) {
    bool water = state.range(0) != 0;
    bench::BenchServer server("vehicle_tick", startScript, {{"Saves/Vehicles/bench.qvl", readFixture("vehicle_bench_200.qvl")}});
    if (!server.loop || !server.loop->started()) {
        state.SkipWithError("the server did not start");
        return;
    }
    server::LoopServer& loop = *server.loop;
    auto tick = [&] { loop.run(25.0f, server.arguments, server.settings); };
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

    Stretch driving, step, after, records, whole;
    loop.tickZone = [&](char const* zone, bool starting) {
        std::string_view name = zone;
        Stretch* stretch = name == "vehicles"            ? &driving
                           : name == "step"              ? &step
                           : name == "vehiclesAfterStep" ? &after
                           : name == "vehicleRecords"    ? &records
                                                         : nullptr;
        if (stretch)
            starting ? stretch->begin() : stretch->end();
    };
    auto settle = [&] {
        for (auto const& one : bots)
            one->forgetRecord();
        bot::Bot::pumpAll();
    };
    for (auto _ : state) {
        for (int number = 0; number < warmUpTicks; number++) {
            tick();
            settle();
        }
        for (Stretch* stretch : {&driving, &step, &after, &records, &whole}) {
            stretch->times.clear();
            stretch->cpuTimes.clear();
            stretch->times.reserve(measuredTicks);
            stretch->cpuTimes.reserve(measuredTicks);
        }
        driving.counting = after.counting = true;
        for (int number = 0; number < measuredTicks; number++) {
            whole.begin();
            tick();
            whole.end();
            settle();
        }
        state.SetIterationTime(whole.times.empty() ? 0 : whole.times.back() / 1000.0);
    }
    loop.tickZone = {};
    size_t left = data.vehicles->objects.size();
    // Contact pairs kept after the last tick: on their wheels the cars' bricks touch nothing.
    int manifolds = data.world ? data.world->dispatcher->getNumManifolds() : -1;
    bots.clear();
    driving.report(state, "updateVehicles");
    step.report(state, "physicsStep");
    after.report(state, "afterStep");
    records.report(state, "vehicleRecords");
    whole.report(state, "tick");
    state.counters["allocationsInUpdateVehicles"] = double(driving.allocationsInside);
    state.counters["allocationsInAfterStep"] = double(after.allocationsInside);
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
        double const waitMs =
            std::chrono::duration<double, std::milli>(mark - std::chrono::milliseconds(1) - std::chrono::steady_clock::now())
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
    network::ObjHolder<vehicles::Vehicle> holder(simulation::SimObjectType::vehicle, nullptr);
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
    auto previous = simulation::SimObject::world;
    simulation::SimObject::world = world;
    std::vector<std::string> packets;
    {
        network::ObjHolder<vehicles::Vehicle> server(simulation::SimObjectType::vehicle, nullptr);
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
    arguments.connectionStage = 3;
    for (auto _ : state) {
        state.PauseTiming();
        client::ClientProgramData data;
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
    simulation::SimObject::world = previous;
}
BENCHMARK(BM_ApplyBricksOfTenThousandBrickVehicle)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();

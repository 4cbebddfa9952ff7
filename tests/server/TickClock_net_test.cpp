// A server tick decides what is due at its start: with tick starts 25 ms apart, a clock that
// has moved on by an uneven amount of work (the requests) by the time the replication reads it
// skips no pass, and the records carry 25 ms intervals. The running clocks come back after.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "network/ReplicationPass.h"
#include "server/LoopServerTestSupport.h"
#include "server/TickClock.h"
#include "simulation/Dynamic.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

using network::ReplicationPass;
using simulation::SimObjectType;

// A clock whose first read in a tick sees the tick's start and every later read the start and
// the work done so far in that tick, as a clock read partway through a busy tick does.
struct WorkingClock {
    double tickStart = 0;
    double work = 0;
    bool readThisTick = false;
    double read() {
        if (!readThisTick) {
            readThisTick = true;
            return tickStart;
        }
        return tickStart + work;
    }
    void startTick(double start, double workBeforeReplication) {
        tickStart = start;
        work = workBeforeReplication;
        readThisTick = false;
    }
};

class TickClockTest : public LoopServerFixture {
protected:
    void TearDown() override {
        ReplicationPass::clock = [] { return getTicksMS(); };
        ReplicationPass::resetClocks();
        LoopServerFixture::TearDown();
    }

    // The interval byte of each update record of the kind that `player` received from `from` on
    // (one object of the kind: the record follows the packet's header and its 4-byte id code).
    static std::vector<int> intervals(Player const& player, SimObjectType kind, size_t from) {
        std::vector<int> found;
        for (size_t index = from; index < player.received.size(); index++) {
            std::string const& bytes = player.received[index].bytes;
            if (bytes.size() > 7 && bytes[0] == wireId(ServerPacketId::updateSimObjects) &&
                static_cast<unsigned char>(bytes[1]) == static_cast<unsigned>(kind))
                found.push_back(static_cast<unsigned char>(bytes[7]));
        }
        return found;
    }
};

TEST_F(TickClockTest, UnevenWorkBeforeTheReplicationSkipsNoPass) {
    qvl::test::writeFile(game / "Saves/Vehicles/car.qvl",
                         qvl::test::readFile(qvl::test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl"));
    start(R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
createDynamic(box, 40, 30, 0)
loadVehicleFile("car", 0, 0, 0)
)");
    ASSERT_TRUE(loop->started());
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_EQ(loop->data().vehicles->objects.size(), 1u);
    ASSERT_EQ(loop->data().dynamics->objects.size(), 1u);
    auto car = loop->data().vehicles->objects.front();
    auto box = loop->data().dynamics->objects.front();

    WorkingClock simulationTime, passTime;
    simulation::ScopedSimulationClock simulationClock([&] { return simulationTime.read(); });
    ReplicationPass::clock = [&] { return passTime.read(); };
    ReplicationPass::resetClocks();
    // Both keep moving, so each is due for a record every 25 ms.
    auto keepMoving = [&] {
        car->getBody()->activate(true);
        car->getBody()->setLinearVelocity(btVector3(0, 0, 4));
        box->getBody()->activate(true);
        box->getBody()->setLinearVelocity(btVector3(20, 0, 0));
        box->getBody()->setGravity(btVector3(0, 0, 0));
    };
    double start = 1000000;
    auto tickAt = [&](double at, double work) {
        simulationTime.startTick(at, work);
        passTime.startTick(at, work);
        keepMoving();
        tick();
    };
    // Two ticks to start the kinds' clocks and send each object's first record, whose interval
    // reaches back to before the test's clock; the clock then stands still while they arrive
    // (nothing more comes due).
    size_t from = ann.received.size();
    tickAt(start, 0);
    tickAt(start + 25, 0);
    auto arrived = [&](size_t count) {
        return intervals(ann, SimObjectType::vehicle, from).size() >= count &&
               intervals(ann, SimObjectType::dynamic, from).size() >= count;
    };
    ASSERT_TRUE(tickUntil([&] { return arrived(1); }));
    settle(100ms);
    from = ann.received.size();
    constexpr int ticks = 40;
    // Ticks start 25 ms apart, and the requests before the replication take 1 to 7 ms.
    double const work[] = {6, 1, 7, 2, 5, 1, 3, 0};
    for (int index = 0; index < ticks; index++)
        tickAt(start + 50 + 25 * index, work[index % 8]);
    double const last = start + 50 + 25 * (ticks - 1);
    simulationTime.startTick(last, 0);
    passTime.startTick(last, 0);
    tickUntil([&] { return arrived(ticks); });
    settle(100ms);
    for (SimObjectType kind : {SimObjectType::vehicle, SimObjectType::dynamic}) {
        SCOPED_TRACE(ReplicationPass::kindName(kind));
        EXPECT_EQ(intervals(ann, kind, from), std::vector<int>(ticks, 25));
    }
}

// The running clocks come back once the tick is over, so that a hosting client's frame around
// the server's tick sees time move; within the tick they stand at its start.
TEST_F(TickClockTest, TheRunningClocksComeBackAfterTheTick) {
    double now = 500;
    simulation::ScopedSimulationClock simulationClock([&] { return now; });
    ReplicationPass::clock = [&] { return now + 7; };
    {
        TickClock tickTime;
        now = 540;
        EXPECT_EQ(simulation::simulationNow(), 500);
        EXPECT_EQ(ReplicationPass::clock(), 507);
    }
    EXPECT_EQ(simulation::simulationNow(), 540);
    EXPECT_EQ(ReplicationPass::clock(), 547);
}

} // namespace
} // namespace qvl::server::test

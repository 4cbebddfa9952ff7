// The vehicle's records as bytes written by hand from their tables, the client's readers on
// them, and when an update record is due.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParkedCar.h"
#include "simulation/BulletGlm.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Quantization.h"
#include "simulation/SimClock.h"
#include "support/LogCapture.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {
namespace {

// Two uppercase digits a byte with single spaces between, so n bytes give 3n - 1 characters and an
// empty string stays empty. The tests slice and compare records in this form.
std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, or a byte of 0x80 and above could turn negative and index outside the
    // digits.
    for (unsigned char byte : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The vehicle names its own size first and then writes into a buffer of exactly that size, so both
// methods must agree on the length.
std::string creationRecord(Vehicle const& vehicle) {
    std::string bytes(vehicle.getCreationPacketBytes(), '\0');
    vehicle.addToCreationPacket(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Takes the vehicle non-const because writing an update changes it: the time of the last record
// moves on and a pending one-shot uses up one of its resends. Each call therefore counts as one
// record sent.
std::string updateRecord(Vehicle& vehicle) {
    std::string bytes(vehicle.getUpdatePacketBytes(), '\0');
    vehicle.addToUpdatePacket(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// The shared encodings of the origin and the identity rotation.
std::string originAndIdentity() {
    // The position fills the first 8 bytes and the quaternion the last 4.
    unsigned char out[12];
    simulation::addPosition(out, glm::vec3(0.0f));
    simulation::addQuaternion(out + 8, glm::quat(1, 0, 0, 0));
    return std::string(reinterpret_cast<char*>(out), 12);
}

class VehicleRecords : public ::testing::Test {
protected:
    // Milliseconds. The clock below reads this through its lambda, so a test moves time on just by
    // adding to it.
    double now = 1000000;
    simulation::ScopedSimulationClock clock{[this] { return now; }};
    qvl::test::LogCapture log;
};

TEST_F(VehicleRecords, ANewVehicleWritesTheDefaults) {
    Vehicle vehicle;
    std::string record = creationRecord(vehicle);
    // The length without wheels or seats; each wheel adds 24 bytes and each seat 16.
    ASSERT_EQ(record.size(), 121u);
    EXPECT_EQ(record.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(record.substr(4, 12), originAndIdentity());
    // Offsets into the record with the bytes expected there. Floats are little-endian, so 00 00 80
    // 3F is 1.0: the span at 28 is the forward axis (0, 0, 1) and the one at 52 the exit height of
    // 1. Bytes 40 to 51 and 84 to 107 are not compared.
    struct Span {
        size_t at;
        char const* bytes;
    } const spans[] = {
        {16, "00 00 00 00 00 00 00 00 00 00 00 00"},
        {28, "00 00 00 00 00 00 00 00 00 00 80 3F"},
        {52, "00 00 80 3F"},
        {56, "00 00"},
        {58, "FF FF FF FF"},
        {62, "FF FF"},
        {64, "FF FF FF FF FF FF FF FF"},
        {72, "00 00 80 3F 00 00 80 3F 00 00 80 3F"},
        {108, "00 00 00 00"},
        {112, "FF"},
        {113, "00 00 00 00"},
        {117, "00 00 00 00"},
    };
    // The span's length comes from its text: "00 00 80 3F" has 11 characters, and (11 + 1) / 3
    // gives 4 bytes.
    for (Span const& span : spans)
        EXPECT_EQ(hex(record.substr(span.at, (std::strlen(span.bytes) + 1) / 3)), span.bytes) << span.at;
}

TEST_F(VehicleRecords, LengthsFollowWheelsSeatsAndLoops) {
    Vehicle vehicle;
    vehicle.wheels.resize(6);
    vehicle.seats.resize(2);
    // 121 bytes, 6 wheels of 24 and 2 seats of 16: 121 + 144 + 32 = 297.
    EXPECT_EQ(vehicle.getCreationPacketBytes(), 297u);
    EXPECT_EQ(vehicle.getUpdatePacketBytes(), 47u);
    // The three extra bytes stand for whatever follows the record in a packet: the reader has to
    // find 297 from the record itself and not from the bytes available.
    std::string record = creationRecord(vehicle) + "xyz";
    auto data = reinterpret_cast<unsigned char const*>(record.data());
    // Every cut of the record, down to nothing at all, must be answered with 0 instead of a
    // partial length.
    for (size_t available = 0; available < 297; available++)
        ASSERT_EQ(Vehicle::readCreationBytes(data, available), 0u) << available;
    EXPECT_EQ(Vehicle::readCreationBytes(data, 297), 297u);
    EXPECT_EQ(Vehicle::readCreationBytes(data, 300), 297u);
    std::string update = updateRecord(vehicle);
    auto updateData = reinterpret_cast<unsigned char const*>(update.data());
    // Asked of the vehicle, whose wheels decide the length, while the creation record is measured
    // by a static call from its bytes alone.
    EXPECT_EQ(vehicle.readUpdateBytes(updateData, 46), 0u);
    EXPECT_EQ(vehicle.readUpdateBytes(updateData, 47), 47u);
}

TEST_F(VehicleRecords, UpdateBytesQuantiseAndCarryTheOneShot) {
    Vehicle vehicle;
    vehicle.wheels.resize(3);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // One ordinary value, one beyond the byte's range and one that is not a number, for each of
    // the two quantised fields.
    float const steer[3] = {0.5f, -4.0f, nan};
    float const suspension[3] = {0.4f, 10.3f, nan};
    for (int index = 0; index < 3; index++) {
        vehicle.wheels[static_cast<size_t>(index)].steerNow = steer[index];
        vehicle.wheels[static_cast<size_t>(index)].suspensionNow = suspension[index];
    }
    // Starts the elapsed time at a known moment. The 300 ms that follow do not fit the record's
    // first byte, which stops at FF.
    vehicle.lastUpdateTime = simulation::simulationNowMS32();
    now += 300;
    std::string record = updateRecord(vehicle);
    EXPECT_EQ(hex(record.substr(0, 1)), "FF");
    // Three bytes a wheel, steer first and suspension second. Steer 0.5 becomes 0x14 (20) and -4
    // stops at 0x81, which is -127 as a signed byte; suspension 0.4 becomes 0x0A (10) and 10.3
    // stops at FF. Not-a-number gives 0 in both.
    EXPECT_EQ(hex(record.substr(26, 9)), "14 0A 00 81 FF 00 00 00 00");
    now += 100;
    // 0x64 is 100: the time is counted from the record just written, not from the start.
    EXPECT_EQ(hex(updateRecord(vehicle).substr(0, 1)), "64");

    vehicle.oneShotId = 7;
    vehicle.oneShotCounter = 3;
    vehicle.oneShotResendCount = 4;
    // Four resends carry the id 07; the fifth record has FF in its place, while the counter stays
    // at 3.
    for (int written = 1; written <= 5; written++)
        EXPECT_EQ(hex(updateRecord(vehicle).substr(35, 2)), written <= 4 ? "07 03" : "FF 03") << written;
}

TEST_F(VehicleRecords, BrickPacketsHoldFiftyNineBricksEach) {
    struct Case {
        size_t bricks;
        std::vector<size_t> sizes;
    } const cases[] = {{0, {}}, {59, {1366}}, {60, {1366, 32}}};
    simulation::ObjHolder<Vehicle> vehicles(simulation::SimObjectType::vehicle, nullptr);
    // Fixes the id that the packet headers below must carry.
    vehicles.clientSetNextId(5);
    auto vehicle = vehicles.create();
    for (Case const& c : cases) {
        vehicle->bricks.assign(c.bricks, bricks::Brick());
        auto packets = vehicle->makeBrickPackets();
        ASSERT_EQ(packets.size(), c.sizes.size()) << c.bricks;
        for (size_t index = 0; index < packets.size(); index++)
            EXPECT_EQ(packets[index].size(), c.sizes[index]);
        if (c.bricks == 60) {
            // After the type byte come the id as four bytes, the index of the packet's first brick
            // and its brick count, two bytes each. The first packet starts at 0 with 0x3B (59)
            // bricks, the second at 59 with 1.
            EXPECT_EQ(hex(packets[0].substr(0, 9)), "22 05 00 00 00 00 00 3B 00");
            EXPECT_EQ(hex(packets[1].substr(0, 9)), "22 05 00 00 00 3B 00 01 00");
        }
    }
}

// Paint channels round to the nearest byte and clamp; not-a-number becomes 0.
TEST_F(VehicleRecords, PaintBytesClampAndRound) {
    Vehicle vehicle;
    vehicle.paintColor = {1.0f, 0.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    // 0.5 × 255 is 127.5, which rounds up to 0x80.
    EXPECT_EQ(hex(creationRecord(vehicle).substr(108, 4)), "FF 00 80 00");
    vehicle.paintColor = {2.0f, -1.0f, 0.002f, 1.0f};
    // 0.002 × 255 is 0.51, which rounds to 1 where cutting off would give 0.
    EXPECT_EQ(hex(creationRecord(vehicle).substr(108, 4)), "FF 00 01 FF");
}

// What the server wrote, the client reads back; a float that is not finite takes its default,
// with one line naming the vehicle.
TEST_F(VehicleRecords, ClientReadsBackAndRefusesNonFiniteFloats) {
    Vehicle server;
    server.forwardAxis = {-1, 0, 0};
    server.exitHeight = 2.5f;
    server.frontCentre = {1, 2, 3};
    server.wheels.resize(2);
    server.wheels[1].connectionPoint = {3, -1, 2};
    server.wheels[1].radius = 0.8f;
    server.seats.resize(1);
    server.seats[0].position = {0, 1, -1};
    server.seats[0].occupantId = 9;
    server.headlight.hasLight = true;
    server.standing = true;
    std::string record = creationRecord(server);

    Vehicle copy;
    copy.readCreation(reinterpret_cast<unsigned char const*>(record.data()));
    EXPECT_EQ(copy.forwardAxis, glm::vec3(-1, 0, 0));
    EXPECT_EQ(copy.exitHeight, 2.5f);
    EXPECT_EQ(copy.frontCentre, glm::vec3(1, 2, 3));
    ASSERT_EQ(copy.wheels.size(), 2u);
    EXPECT_EQ(copy.wheels[1].connectionPoint, glm::vec3(3, -1, 2));
    // The record holds no current suspension, so the copy's wheels start out at their full length.
    EXPECT_EQ(copy.wheels[1].suspensionNow, copy.wheels[1].suspensionLength);
    ASSERT_EQ(copy.seats.size(), 1u);
    EXPECT_EQ(copy.seats[0].occupantId, 9);
    // The server's headlight arrives as the first of the copy's network flags.
    EXPECT_TRUE(copy.netFlags[0]);
    EXPECT_TRUE(copy.standing);
    EXPECT_TRUE(copy.hasDrawnTransform);
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // The good record is spoiled in place, so all its other fields still hold what the server
    // wrote. The axis starts at 28, which puts its z at 36.
    std::memcpy(record.data() + 36, &nan, 4);            // forwardAxis.z
    std::memcpy(record.data() + 52, &inf, 4);            // exitHeight
    // Wheels start at 119 and take 24 bytes each; the radius follows the 12 bytes of the
    // connection point.
    std::memcpy(record.data() + 119 + 24 + 12, &nan, 4); // the second wheel's radius
    Vehicle hostile;
    hostile.readCreation(reinterpret_cast<unsigned char const*>(record.data()));
    // Only the bad component takes its default: x and y are still the server's.
    EXPECT_EQ(hostile.forwardAxis, glm::vec3(-1, 0, 1));
    EXPECT_EQ(hostile.exitHeight, 1.0f);
    EXPECT_EQ(hostile.wheels[1].radius, 1.0f);
    // Three bad floats in one record still make a single line in the log.
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();

    std::string update = updateRecord(server);
    std::memcpy(update.data() + 17, &nan, 4); // velocity y
    hostile.readUpdate(reinterpret_cast<unsigned char const*>(update.data()), 5);
    // One bad component must leave no part of a velocity that is not finite.
    EXPECT_EQ(hostile.netVelocity, glm::vec3(0.0f));
}

// A body that moves is offered every 25 ms; a car that settled on the ground and fell asleep
// after more than 1500 ms or at once when something is pending; a vehicle without a body never.
TEST_F(VehicleRecords, UpdateTestFollowsTheClock) {
    Vehicle bare;
    EXPECT_FALSE(bare.requiresNetUpdate());
    glm::vec3 where;
    EXPECT_FALSE(bare.getNetRelevancePosition(where));

    auto world = std::make_shared<simulation::PhysicsWorld>();
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    auto car = test::makeParkedCar(world, vehicles);
    // Offered every 25 ms while it settles, as the server's tick asks, until it sleeps.
    int sentWhileSettling = 0;
    bool asleep = false;
    // At most 600 steps of a sixtieth, ten seconds of simulated time, so a car that never rests
    // fails the test instead of hanging it.
    for (int tick = 0; tick < 10 * 60 && !asleep; tick++) {
        test::stepCar(*world, *car, 1.0f / 60, [&] { car->park(); });
        now += test::substepMs;
        if (car->requiresNetUpdate()) {
            // Writing the record restarts the interval, as sending it would; without this the car
            // would stay due on every following tick.
            updateRecord(*car);
            sentWhileSettling++;
        }
        asleep = car->getBody()->getActivationState() == ISLAND_SLEEPING;
    }
    ASSERT_TRUE(asleep) << "the parked car never fell asleep";
    EXPECT_GT(sentWhileSettling, 40);
    // Restarts the interval with the car asleep, so the times below count from here.
    updateRecord(*car);
    now += 24;
    car->needsUpdate = false;
    EXPECT_FALSE(car->requiresNetUpdate());
    // 24 + 1476 is exactly 1500, and the refresh is due only past that; the single millisecond
    // added below tips it over.
    now += 1476; // 1500 since the last record
    EXPECT_FALSE(car->requiresNetUpdate());
    // The clock stands still here, so the flag alone makes the record due.
    car->needsUpdate = true;
    EXPECT_TRUE(car->requiresNetUpdate());
    car->needsUpdate = false;
    now += 1;
    EXPECT_TRUE(car->requiresNetUpdate());
    car.reset();
    vehicles.clear();

    // Doubling 200 passes the byte's range and stops at 255; 100 becomes 200. Each call touches
    // only the byte it is pointed at.
    unsigned char interval[2] = {200, 100};
    bare.scaleUpdateInterval(interval, 2);
    bare.scaleUpdateInterval(interval + 1, 2);
    EXPECT_EQ(interval[0], 255);
    EXPECT_EQ(interval[1], 200);
}

// A copy of a car that slept, its last snapshot a refresh old, follows it at once when it is
// driven off: the woken car's first records are not scheduled over the quiet time before them.
TEST_F(VehicleRecords, ACopyFollowsAWokenCarAtOnce) {
    auto world = std::make_shared<simulation::PhysicsWorld>();
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    auto car = test::makeParkedCar(world, vehicles);
    Vehicle copy;
    std::string creation = creationRecord(*car);
    copy.readCreation(reinterpret_cast<unsigned char const*>(creation.data()));
    // One tick of the server with a client that has no delay: step the car, advance the clock, and
    // hand a due record straight to the copy.
    auto tick = [&](std::function<void()> const& control) {
        test::stepCar(*world, *car, 1.0f / 60, control);
        now += test::substepMs;
        if (car->requiresNetUpdate()) {
            std::string update = updateRecord(*car);
            copy.readUpdate(reinterpret_cast<unsigned char const*>(update.data()), 4);
        }
    };
    auto park = [&] { car->park(); };
    for (int ticks = 0; ticks < 10 * 60 && car->getBody()->getActivationState() != ISLAND_SLEEPING; ticks++)
        tick(park);
    ASSERT_EQ(car->getBody()->getActivationState(), ISLAND_SLEEPING);
    // Two refreshes while it sleeps, then driven off 200 ms after the second.
    for (int refresh = 0; refresh < 2; refresh++) {
        uint32_t last = car->lastUpdateTime;
        // The last update time moves only when a record is written, so this runs until the
        // sleeping car has been refreshed.
        while (car->lastUpdateTime == last)
            tick(park);
    }
    for (int ticks = 0; ticks < 12; ticks++)
        tick(park);
    // Both distances below are measured from where the car slept.
    glm::vec3 rest = simulation::toGlm(car->getBody()->getWorldTransform().getOrigin());
    for (int ticks = 0; ticks < 12; ticks++)
        tick([&] { car->drive(true, false, false, false, false); });
    float driven = glm::distance(simulation::toGlm(car->getBody()->getWorldTransform().getOrigin()), rest);
    float shown = glm::distance(copy.interpolator.getPosition(), rest);
    // Without real movement the comparison below would say nothing.
    ASSERT_GT(driven, 0.1f);
    // A fifth leaves room for the copy's interpolation to lag: with 0.5 studs driven it must show
    // more than 0.1. A copy stretching the first records over the quiet time would barely have
    // moved.
    EXPECT_GT(shown, driven * 0.2f) << "the copy shows " << shown << " of " << driven << " studs driven";
    car.reset();
    vehicles.clear();
}

TEST_F(VehicleRecords, VehicleFromBodyFindsOnlyVehicles) {
    EXPECT_EQ(vehicleFromBody(nullptr), nullptr);
    btBoxShape box(btVector3(1, 1, 1));
    // Real bodies marked as something other than a vehicle, so it is the kind that has to turn
    // them away.
    for (int kind : {simulation::bodyKindBrick, simulation::bodyKindDynamic}) {
        btRigidBody body(0.0f, nullptr, &box);
        body.setUserIndex(kind);
        EXPECT_EQ(vehicleFromBody(&body), nullptr) << kind;
    }
}

} // namespace
} // namespace qvl::vehicles

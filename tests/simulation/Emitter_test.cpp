/*
 * Checks an emitter's wire form and the rules that its setters, attachments and received data
 * obey. The 36-byte state from writeState is the core: a creation record puts the id and age in
 * front of it, an update record is the state alone, and readFromPacket takes it in on the client.
 * A change sets pendingUpdates to 4, and addToUpdatePacket uses up one at a time. Values are
 * checked again on arrival, since a packet needn't have come through the setters.
 */
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "simulation/Emitter.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimClock.h"
#include "support/LogCapture.h"
#include "vehicles/Vehicle.h"

namespace qvl::simulation {
namespace {

constexpr float emitterNan = std::numeric_limits<float>::quiet_NaN();
constexpr float emitterInf = std::numeric_limits<float>::infinity();

std::string emitterHex(std::string const& text) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned char because a negative char would give a negative index into
    // digits.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string stateOf(Emitter const& emitter) {
    std::string bytes(Emitter::stateBytes, '\0');
    emitter.writeState(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

TEST(Emitter, CreationRecordMatchesHandWrittenBytesAndCarriesTheAge) {
    double now = 10000;
    ScopedSimulationClock clock([&] { return now; });
    Emitter emitter(3, glm::vec3(1, 2, 3));
    emitter.id = 5;
    emitter.creationTime = 8500;
    emitter.setColor({255, 128, 0, 64});
    emitter.setScale(2);
    std::string record(emitter.getCreationPacketBytes(), '\0');
    emitter.addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    // Offsets in the state: type 0, kind 2, mesh 3, attached id 4, position 8, colour 20, aim id
    // 24, aim range 28, scale 32, with numbers little-endian. Later tests cut and patch the state
    // at these offsets.
    std::string const state = "0300"
                              "00"
                              "ff"
                              "00000000" // type, kind, mesh, attached id
                              "0000803f"
                              "00000040"
                              "00004040" // position
                              "ff800040"
                              "ffffffff" // colour, aim id
                              "00000000"
                              "00000040"; // aim range, scale
    // The age is now minus creationTime: 10000 - 8500 = 1500, or 0x05dc, written as dc 05 00 00.
    EXPECT_EQ(emitterHex(record), "05000000"
                                  "dc050000" +
                                      state); // id 5, age 1500

    ByteReader reader(record);
    uint32_t id = 0;
    auto copy = Emitter::readCreationRecord(reader, id, 40000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(id, 5u);
    // Sending an age rather than a time lets the two clocks differ: the client subtracts 1500 from
    // its own 40000 and gets 38500.
    EXPECT_EQ(copy->startTime, 40000 - 1500);
    EXPECT_EQ(copy->emitterType, 3);
    EXPECT_EQ(copy->colour, glm::u8vec4(255, 128, 0, 64));
    EXPECT_EQ(emitterHex(stateOf(*copy)), state);

    std::string update(emitter.getUpdatePacketBytes(), '\0');
    emitter.addToUpdatePacket(reinterpret_cast<unsigned char*>(update.data()));
    EXPECT_EQ(emitterHex(update), state);

    ByteReader shortReader(record.substr(0, Emitter::creationBytes - 1));
    EXPECT_FALSE(Emitter::readCreationRecord(shortReader, id, 0));
    EXPECT_FALSE(shortReader.ok());
}

// The registry stamps the creation time on the same clock that the age is measured on.
TEST(Emitter, AgeOfARegisteredEmitterFollowsTheSimulationClock) {
    double now = 7000;
    ScopedSimulationClock clock([&] { return now; });
    simulation::ObjHolder<Emitter> emitters(SimObjectType::emitter, nullptr);
    auto emitter = emitters.create(static_cast<unsigned short>(1), glm::vec3(0.0f));
    // Time moves only after the registry has created the emitter, so the whole 1500 ms must show
    // up as age.
    now += 1500;
    std::string record(emitter->getCreationPacketBytes(), '\0');
    emitter->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    ByteReader reader(record);
    uint32_t id = 0;
    auto copy = Emitter::readCreationRecord(reader, id, 40000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->startTime, 40000 - 1500);
}

TEST(Emitter, SettersMarkUpdatesOnlyOnChange) {
    struct Case {
        char const* name;
        void (*set)(Emitter&);
        float scale;
        int pending;
    };
    // Each case starts from scale 1, white and type 0. Scales are clamped to the range 0.2 to 5,
    // so infinity ends at 5, while NaN is ignored. setType marks an update even though the type is
    // already 0.
    Case const cases[] = {
        {"same colour",
         [](Emitter& e) {
             e.setColor({255, 255, 255, 255});
         },
         1, 0},
        {"new colour",
         [](Emitter& e) {
             e.setColor({1, 2, 3, 4});
         },
         1, 4},
        {"scale low", [](Emitter& e) { e.setScale(0.1f); }, 0.2f, 4},
        {"scale high", [](Emitter& e) { e.setScale(9); }, 5, 4},
        {"scale nan", [](Emitter& e) { e.setScale(emitterNan); }, 1, 0},
        {"scale inf", [](Emitter& e) { e.setScale(emitterInf); }, 5, 4},
        {"same scale", [](Emitter& e) { e.setScale(1); }, 1, 0},
        {"type", [](Emitter& e) { e.setType(0); }, 1, 4},
    };
    for (auto const& c : cases) {
        Emitter emitter(0, glm::vec3(0));
        c.set(emitter);
        EXPECT_FLOAT_EQ(emitter.scale, c.scale) << c.name;
        EXPECT_EQ(emitter.pendingUpdates, c.pending) << c.name;
    }

    Emitter emitter(0, glm::vec3(0));
    emitter.setScale(5);
    unsigned char record[Emitter::stateBytes];
    int passes = 0;
    // Each pass uses up one pending update, so one change is sent four times. The limit of 10 ends
    // the loop should the counter not fall.
    while (emitter.requiresNetUpdate() && passes < 10) {
        emitter.addToUpdatePacket(record);
        passes++;
    }
    EXPECT_EQ(passes, 4);
    emitter.setScale(5);
    EXPECT_FALSE(emitter.requiresNetUpdate());

    // Aiming at nothing clears the aim and drops the range of 30, but still marks an update.
    emitter.aimWith(nullptr, 30);
    EXPECT_EQ(emitter.aimDynamicId, -1);
    EXPECT_EQ(emitter.aimRange, 0);
    EXPECT_EQ(emitter.pendingUpdates, 4);
}

TEST(Emitter, PlacementAndNullAttachments) {
    Emitter emitter(1, glm::vec3(0));
    emitter.attachToBrick(77, glm::vec3(4, 5, 6));
    std::string state = stateOf(emitter);
    // The brick's id 77 is kept in brickId and isn't sent as the attached id.
    EXPECT_EQ(emitterHex(state.substr(2, 6)), "02ff00000000"); // kind 2, no mesh, attached id 0
    EXPECT_EQ(emitter.brickId, 77u);

    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->id = 12;
    emitter.attachToVehicle(vehicle, glm::vec3(0, 1, 0));
    EXPECT_EQ(emitterHex(stateOf(emitter).substr(2, 6)), "03ff0c000000");
    EXPECT_EQ(emitter.getPosition(), glm::vec3(0, 1, 0)); // the vehicle has no body yet
    EXPECT_EQ(emitter.brickId, 0xffffffffu);

    // A null target is logged and leaves the emitter where it was.
    emitter.pendingUpdates = 0;
    qvl::test::LogCapture log;
    emitter.attachToDynamic(nullptr, 2, glm::vec3(9));
    emitter.attachToVehicle(nullptr, glm::vec3(9));
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_EQ(emitter.attachKind, Emitter::attachVehicle);
    EXPECT_EQ(emitter.attachedId, 12);
    // The counter was cleared before the two calls, so 0 here shows that a refused attachment
    // marks nothing.
    EXPECT_EQ(emitter.pendingUpdates, 0);

    emitter.setPosition(glm::vec3(7, 8, 9));
    EXPECT_EQ(emitterHex(stateOf(emitter).substr(2, 6)), "00ff00000000");
    // The local pointer still keeps the vehicle alive, so an expired link means that setPosition
    // itself let go of it.
    EXPECT_TRUE(emitter.vehicle.expired());
    EXPECT_EQ(emitter.getPosition(), glm::vec3(7, 8, 9));
}

TEST(Emitter, ReceivedStateIsCheckedAndATypeChangeResetsTheClock) {
    Emitter sent(4, glm::vec3(1, 1, 1));
    std::string state = stateOf(sent);
    auto with = [&](size_t offset, std::string const& bytes) {
        std::string copy = state;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    auto f32 = [](float v) {
        ByteWriter w;
        w.writeF32(v);
        return w.take();
    };
    struct Case {
        char const* name;
        std::string bytes;
        uint8_t kind;
        float scale;
    };
    // An unknown kind 7 becomes 0, unattached. A received scale of infinity gives 1, unlike in
    // setScale, where it gives 5; finite scales are clamped to the same range.
    Case const cases[] = {
        {"kind 7", with(2, "\x07"), 0, 1},
        {"kind 3", with(2, "\x03"), 3, 1},
        {"scale inf", with(32, f32(emitterInf)), 0, 1},
        {"scale nan", with(32, f32(emitterNan)), 0, 1},
        {"scale 0", with(32, f32(0)), 0, 0.2f},
        {"scale 100", with(32, f32(100)), 0, 5},
    };
    for (auto const& c : cases) {
        Emitter client(4, glm::vec3(0));
        client.readFromPacket(reinterpret_cast<unsigned char const*>(c.bytes.data()));
        EXPECT_EQ(client.attachKind, c.kind) << c.name;
        EXPECT_FLOAT_EQ(client.scale, c.scale) << c.name;
    }

    Emitter client(4, glm::vec3(0));
    // One bad component rejects the whole position: y and z arrive as 1, yet the client stays at
    // (0, 0, 0).
    std::string hostile = with(8, f32(emitterNan));
    hostile = hostile.replace(28, 4, f32(-emitterInf));
    client.readFromPacket(reinterpret_cast<unsigned char const*>(hostile.data()));
    EXPECT_EQ(client.position, glm::vec3(0));
    EXPECT_EQ(client.aimRange, 0);

    client.emissionClock.started = true;
    client.emissionClock.nextEmissionMS = 50;
    // Offset 20 is the red byte of the colour, and changing it leaves the emission clock running.
    // Offset 0 is the type: going from 4 to 5 resets the clock, so no emission time of the old
    // type carries over.
    client.readFromPacket(reinterpret_cast<unsigned char const*>(with(20, "\x01").data()));
    EXPECT_TRUE(client.emissionClock.started);
    client.readFromPacket(reinterpret_cast<unsigned char const*>(with(0, "\x05").data()));
    EXPECT_FALSE(client.emissionClock.started);
    EXPECT_EQ(client.emissionClock.nextEmissionMS, 0);
    EXPECT_EQ(client.emitterType, 5);
}

} // namespace
} // namespace qvl::simulation

/*
 * Checks a light's state from three sides: the bytes it is sent as, the ranges its values are held
 * to, and what is rendered from them. Setters clamp their input and mark the light for sending,
 * the write methods turn the state into a creation or update record, and reading a record applies
 * the same ranges as the setters. The rendering tests pass explicit millisecond ticks, so blink,
 * spin and flicker are checked without a real clock. Most cases start from the same small light,
 * whose defaults many expected values rely on.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "simulation/Light.h"
#include "vehicles/Vehicle.h"

namespace qvl::simulation {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Taking each character as unsigned keeps bytes of 128 and above from becoming negative indexes.
// The high half goes first, so byte 0x3f becomes "3f".
std::string lightHex(std::string const& text) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The string is sized before the write because the light fills a raw buffer and cannot grow it.
std::string creationRecord(Light const& light) {
    std::string bytes(light.getCreationPacketBytes(), '\0');
    light.addToCreationPacket(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// The expected values below depend on these numbers: position (1, 2, 3), brightness 10, no flicker
// and corona width 4. The direction starts as (0, -1, 0), and a new light has no update pending.
Light makeLight() { return Light(glm::vec3(1, 2, 3), glm::vec3(1, 0.5f, 0), 10, 0, 4); }

TEST(Light, CreationRecordMatchesHandWrittenBytes) {
    Light light = makeLight();
    light.id = 7;
    light.setConeAngle(90);
    light.setShadows(false);
    // Numbers are little-endian, so brightness 10, which is 0x41200000 as a float, appears as
    // 00002041. The ids and the mesh byte use all ones for -1, and the last byte is 1 when shadows
    // are off, not on.
    std::string const expected = "07000000" // id
                                 "0000803f"
                                 "00000040"
                                 "00004040" // position
                                 "0000803f"
                                 "0000003f"
                                 "00000000" // colour
                                 "00002041"
                                 "00000000"
                                 "00008040" // brightness, flicker, corona
                                 "00000000"
                                 "000080bf"
                                 "00000000" // direction
                                 "0000b442"
                                 "00000000" // cone, spin
                                 "00000000"
                                 "0000803f" // blink period, depth
                                 "ffffffff"
                                 "ffffffff"
                                 "ffffffff" // holder, vehicle, dynamic
                                 "ff"
                                 "01"; // mesh, shadows off
    EXPECT_EQ(lightHex(creationRecord(light)), expected);

    // The update record is the same state without the id; reading it back gives the same light.
    std::string update(light.getUpdatePacketBytes(), '\0');
    light.addToUpdatePacket(reinterpret_cast<unsigned char*>(update.data()));
    // The id takes 4 bytes, which is 8 hex digits, so dropping those leaves exactly the update
    // record.
    EXPECT_EQ(lightHex(update), expected.substr(8));
    Light copy = makeLight();
    // The copy is moved away first; otherwise its position would match even if the record were not
    // read.
    copy.setPosition(glm::vec3(0));
    ByteReader reader(update);
    ASSERT_TRUE(copy.readFromPacket(reader));
    EXPECT_EQ(copy.position, glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(copy.coneAngle, 90);
    EXPECT_FALSE(copy.shadows);
    EXPECT_EQ(copy.meshIndex, -1);
    EXPECT_EQ(copy.holderId, -1);
}

TEST(Light, AttachmentIdsAndMeshByteInTheState) {
    Light light = makeLight();
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->id = 9;
    light.attachToVehicle(vehicle, glm::vec3(0, 1, 0));
    std::string state(Light::stateBytes, '\0');
    light.writeState(reinterpret_cast<unsigned char*>(state.data()));
    // The state opens with 16 floats, or 64 bytes. The 14 bytes after them are the holder, vehicle
    // and dynamic ids, the mesh byte and the shadow byte: here -1, 9, -1, -1 and 0 for shadows on.
    EXPECT_EQ(lightHex(state.substr(64, 14)), "ffffffff09000000ffffffffff00");

    // A null dynamic leaves every attachment id at -1.
    light.attachToDynamic(nullptr, 3, glm::vec3(0));
    // The vehicle id of 9 must go as well, and the mesh index 3 passed along with the null dynamic
    // must not be kept.
    EXPECT_EQ(light.vehicleId, -1);
    EXPECT_EQ(light.dynamicId, -1);
    EXPECT_EQ(light.meshIndex, -1);
    light.setHolder(nullptr);
    EXPECT_EQ(light.holderId, -1);
}

TEST(Light, SetterClampTable) {
    // Each case makes one setter call and reads one number back, so a setter with several results
    // needs several rows or a combined value.
    struct Case {
        char const* name;
        std::function<void(Light&)> set;
        std::function<float(Light const&)> get;
        float expected;
    };
    // Finite input goes to the nearest limit, while NaN and infinity are replaced by a fixed
    // value: flicker 20 becomes 16, but infinite flicker becomes 0. A cone angle between 0 and 1
    // is raised to 1, and a negative one becomes 0. The blink NaN row adds the period to ten times
    // the depth, so its 10 means period 0 and depth 1.
    std::vector<Case> const cases = {
        {"colour high",
         [](Light& l) {
             l.setColor({2, -1, 0.25f});
         },
         [](Light const& l) { return l.colour.x; }, 1},
        {"colour low",
         [](Light& l) {
             l.setColor({2, -1, 0.25f});
         },
         [](Light const& l) { return l.colour.y; }, 0},
        {"colour nan",
         [](Light& l) {
             l.setColor({nan, 0, 0});
         },
         [](Light const& l) { return l.colour.x; }, 1},
        {"brightness high", [](Light& l) { l.setBrightness(1e9f); }, [](Light const& l) { return l.brightness; },
         100000},
        {"brightness low", [](Light& l) { l.setBrightness(-1e9f); }, [](Light const& l) { return l.brightness; }, -500},
        {"brightness nan", [](Light& l) { l.setBrightness(nan); }, [](Light const& l) { return l.brightness; }, 0},
        {"flicker high", [](Light& l) { l.setFlicker(20); }, [](Light const& l) { return l.flicker; }, 16},
        {"flicker inf", [](Light& l) { l.setFlicker(inf); }, [](Light const& l) { return l.flicker; }, 0},
        {"blink period", [](Light& l) { l.setBlink(100, 2); }, [](Light const& l) { return l.blinkPeriod; }, 60},
        {"blink depth", [](Light& l) { l.setBlink(100, 2); }, [](Light const& l) { return l.blinkDepth; }, 1},
        {"blink nan", [](Light& l) { l.setBlink(nan, nan); },
         [](Light const& l) { return l.blinkPeriod + 10 * l.blinkDepth; }, 10},
        {"corona", [](Light& l) { l.setCoronaWidth(300); }, [](Light const& l) { return l.coronaWidth; }, 256},
        {"corona nan", [](Light& l) { l.setCoronaWidth(nan); }, [](Light const& l) { return l.coronaWidth; }, 0},
        {"cone half", [](Light& l) { l.setConeAngle(0.5f); }, [](Light const& l) { return l.coneAngle; }, 1},
        {"cone negative", [](Light& l) { l.setConeAngle(-3); }, [](Light const& l) { return l.coneAngle; }, 0},
        {"cone wide", [](Light& l) { l.setConeAngle(200); }, [](Light const& l) { return l.coneAngle; }, 179},
        {"cone nan", [](Light& l) { l.setConeAngle(nan); }, [](Light const& l) { return l.coneAngle; }, 0},
        {"spin", [](Light& l) { l.setSpin(-5000); }, [](Light const& l) { return l.spin; }, -3600},
        {"spin nan", [](Light& l) { l.setSpin(nan); }, [](Light const& l) { return l.spin; }, 0},
    };
    for (auto const& c : cases) {
        Light light = makeLight();
        c.set(light);
        EXPECT_FLOAT_EQ(c.get(light), c.expected) << c.name;
        // A setter call leaves four updates pending even when the value was clamped. The light is
        // new for each case, so the count cannot come from an earlier one.
        EXPECT_EQ(light.pendingUpdates, 4) << c.name;
    }
}

// A vector that is too short or not finite cannot be normalised, so the old direction stays and
// nothing is queued for sending. A usable one is stored at unit length: (0, 0, 5) becomes (0, 0,
// 1).
TEST(Light, DirectionIgnoresTinyAndNonFiniteVectors) {
    Light light = makeLight();
    for (glm::vec3 v : {glm::vec3(0), glm::vec3(0.00005f, 0, 0), glm::vec3(nan, 1, 0), glm::vec3(inf, 0, 0)}) {
        light.setDirection(v);
        EXPECT_EQ(light.direction, glm::vec3(0, -1, 0));
        EXPECT_EQ(light.pendingUpdates, 0);
    }
    light.setDirection(glm::vec3(0, 0, 5));
    EXPECT_EQ(light.direction, glm::vec3(0, 0, 1));
}

TEST(Light, ChangeIsSentInExactlyFourPasses) {
    Light light = makeLight();
    EXPECT_FALSE(light.requiresNetUpdate());
    light.setShadows(true);
    unsigned char record[Light::stateBytes];
    int passes = 0;
    // Writing an update record is what uses up a pending pass. The limit of 10 ends the loop if
    // the count did not go down.
    while (light.requiresNetUpdate() && passes < 10) {
        light.addToUpdatePacket(record);
        passes++;
    }
    EXPECT_EQ(passes, 4);
    EXPECT_FALSE(light.updatePending);
}

TEST(Light, ReceivedValuesGoThroughTheSetterRanges) {
    // A hostile state: NaN everywhere floats are, huge values, a zero direction.
    ByteWriter writer;
    // In state order: position, colour, brightness, flicker, corona, direction, cone, spin, blink
    // period and blink depth. The read must therefore turn flicker 1e9 into 16, cone 0.5 into 1
    // and blink period -1 into 0.
    float const values[16] = {nan, inf, 1, nan, 5, -5, nan, 1e9f, -inf, 0, 0, 0, 0.5f, nan, -1, nan};
    for (float v : values)
        writer.writeF32(v);
    writer.writeI32(-1);
    writer.writeI32(-1);
    writer.writeI32(-1);
    writer.writeU8(4);
    writer.writeU8(0);
    Light light = makeLight();
    ByteReader reader(writer.data());
    ASSERT_TRUE(light.readFromPacket(reader));
    // One bad component discards the whole position, even the valid z of 1, whereas the colour is
    // repaired channel by channel: (NaN, 5, -5) becomes (1, 1, 0).
    EXPECT_EQ(light.position, glm::vec3(0));
    EXPECT_EQ(light.colour, glm::vec3(1, 1, 0));
    EXPECT_EQ(light.brightness, 0);
    EXPECT_EQ(light.flicker, 16);
    EXPECT_EQ(light.coronaWidth, 0);
    EXPECT_EQ(light.direction, glm::vec3(0, -1, 0));
    EXPECT_EQ(light.coneAngle, 1);
    EXPECT_EQ(light.spin, 0);
    EXPECT_EQ(light.blinkPeriod, 0);
    EXPECT_EQ(light.blinkDepth, 1);
    EXPECT_EQ(light.meshIndex, 4);
    EXPECT_TRUE(light.shadows);

    // A short state fails the reader and leaves the light alone.
    Light other = makeLight();
    // One byte short is enough to refuse the state, and this must happen before any of it is
    // applied, or the light would be left half updated.
    ByteReader shortReader(writer.data().substr(0, Light::stateBytes - 1));
    EXPECT_FALSE(other.readFromPacket(shortReader));
    EXPECT_FALSE(shortReader.ok());
    EXPECT_EQ(other.position, glm::vec3(1, 2, 3));
}

TEST(Light, RangeAndCone) {
    struct Case {
        float brightness;
        glm::vec3 colour;
        float expected;
    };
    // The first two results fit the square root of brightness times the strongest colour channel
    // over 0.02, minus 1: 10 / 0.02 - 1 = 499, and 0.02 gives 0. A negative brightness reaches as
    // far as its size, 20 for -20, unless the colour is black. The largest brightness stops at
    // 500.
    for (auto const& c : {Case{10, {1, 0.5f, 0}, std::sqrt(499.0f)}, Case{0.02f, {1, 1, 1}, 0},
                          Case{-20, {1, 1, 1}, 20}, Case{-20, {0, 0, 0}, 0}, Case{100000, {1, 1, 1}, 500}}) {
        Light light(glm::vec3(0), c.colour, c.brightness, 0, 0);
        EXPECT_NEAR(light.getRange(), c.expected, 1e-3f) << c.brightness;
    }
    EXPECT_NEAR(makeLight().getRange(), 22.34f, 0.01f);
    Light light = makeLight();
    // Without a cone the cosine is -2, lower than any real cosine, so a comparison against it can
    // exclude no direction. With a cone it is the cosine of half the angle, 45 degrees for 90.
    EXPECT_EQ(light.getConeCosine(), -2);
    light.setConeAngle(90);
    EXPECT_NEAR(light.getConeCosine(), 0.7071f, 1e-4f);
}

TEST(Light, BlinkSpinAndFlicker) {
    Light light = makeLight();
    // The period is in seconds and the ticks are in milliseconds, so a period of 2 is brightest at
    // 0 and 2000 and dimmest at 1000. Depth is the share lost there: 10 falls to 0 at depth 1 and
    // to 5 at depth 0.5.
    light.setBlink(2, 1);
    EXPECT_NEAR(light.getRenderedBrightness(0), 10, 1e-4f);
    EXPECT_NEAR(light.getRenderedBrightness(2000), 10, 1e-4f);
    EXPECT_NEAR(light.getRenderedBrightness(1000), 0, 1e-4f);
    light.setBlink(2, 0.5f);
    EXPECT_NEAR(light.getRenderedBrightness(1000), 5, 1e-4f);

    light.setDirection({1, 0, 0});
    light.setSpin(90);
    // The first call only sets the time to count from, so the direction is still unturned. The
    // second comes 1000 ms later and at 90 degrees a second has made a quarter turn about the
    // vertical axis, from (1, 0, 0) to (0, 0, -1).
    glm::vec3 first = light.getRenderedDirection(1000);
    EXPECT_NEAR(glm::distance(first, glm::vec3(1, 0, 0)), 0, 1e-5f);
    glm::vec3 second = light.getRenderedDirection(2000);
    EXPECT_NEAR(glm::distance(second, glm::vec3(0, 0, -1)), 0, 1e-5f);

    // A new direction from the server resets the spin; the same one does not.
    std::string state(Light::stateBytes, '\0');
    light.writeState(reinterpret_cast<unsigned char*>(state.data()));
    light.readFromPacket(reinterpret_cast<unsigned char const*>(state.data()));
    EXPECT_NE(light.spinAngle, 0);
    light.setDirection({0, 0, 1});
    float spun = light.spinAngle;
    light.writeState(reinterpret_cast<unsigned char*>(state.data()));
    light.spinAngle = spun;
    // The record holds (0, 0, 1), so the light is put back to (1, 0, 0) to make the read see a
    // changed direction.
    light.direction = {1, 0, 0};
    light.readFromPacket(reinterpret_cast<unsigned char const*>(state.data()));
    EXPECT_EQ(light.spinAngle, 0);

    for (unsigned tick = 0; tick < 2000; tick += 7)
        EXPECT_EQ(light.getRenderedPosition(tick), glm::vec3(1, 2, 3));
    light.setFlicker(2);
    // Flicker moves the rendered position, by no more than its own value. The small excess over 2
    // allows for rounding.
    for (unsigned tick = 0; tick < 2000; tick += 7)
        EXPECT_LE(glm::distance(light.getRenderedPosition(tick), glm::vec3(1, 2, 3)), 2.0001f);
}

} // namespace
} // namespace qvl::simulation

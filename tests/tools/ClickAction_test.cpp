// The click action's wire form against bytes written by hand from its layout, the reader's
// refusals, and the fuzzer's seeds replayed.
#include "tools/ClickAction.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

// Takes two digits at a time, so "f401" becomes the bytes f4 and 01. An odd digit at the end is
// dropped, and a pair such as "zz" makes std::stoi throw, which fails the running test.
std::string fromHex(std::string const& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// packedSize sizes the buffer before writeTo fills it, so the two must agree on every step kind.
// writeTo is given no length of its own, which is why its returned count is checked here for each
// action a test packs.
std::string packed(ClickAction const& action) {
    std::string bytes(action.packedSize(), '\0');
    EXPECT_EQ(action.writeTo(reinterpret_cast<unsigned char*>(bytes.data())), action.packedSize());
    return bytes;
}

// Passes the string's own length, so a test shortens a record simply by cutting the string, and
// bytes of value zero inside it do not end it.
bool read(ClickAction& action, std::string const& bytes) {
    return action.readFrom(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// Item 7, serial 2, every 500 ms, three repeats; then a sound, the kick, an emitter and a light.
std::string const goldenHex = "07000000"
                              "02000000"
                              "f401"
                              "03"
                              "04"
                              "1000"
                              "00"
                              "0500"
                              "0000803f"
                              "0000003f"
                              "6400"
                              "01"
                              "ff"
                              "c800"
                              "02"
                              "0100"
                              "6400"
                              "0000803f"
                              "000000c0"
                              "0000803e"
                              "00000040"
                              "0003"
                              "03"
                              "e803"
                              "000000000000000000000000"
                              "0000803f"
                              "00000000"
                              "0000003f"
                              "0000fac3"
                              "0000c03f";

// Builds in memory what goldenHex spells out in bytes, so a change to one needs the same change to
// the other. Fields left unset here are still sent: the sound's kind goes out as 00, its pitch as
// 0000803f (1.0), and the light's offset as twelve zero bytes.
ClickAction goldenAction() {
    ClickAction action;
    action.itemId = 7;
    action.serial = 2;
    action.repeatMs = 500;
    action.repeatLimit = 3;
    ClickActionStep sound;
    sound.atMs = 16;
    sound.soundType = 5;
    sound.volume = 0.5f;
    ClickActionStep kick;
    kick.atMs = 100;
    kick.kind = ClickActionStep::animation;
    // Goes out as the single byte ff, after the step's time and kind.
    kick.animationIndex = ClickActionStep::kickAnimation;
    ClickActionStep emitter;
    emitter.atMs = 200;
    emitter.kind = ClickActionStep::emitter;
    emitter.emitterType = 1;
    emitter.durationMs = 100;
    emitter.offset = {1, -2, 0.25f};
    emitter.scale = 2;
    ClickActionStep light;
    // 768 is 0x0300, sent low byte first as "0003". Read in the wrong byte order it would come
    // back as 3, so this value pins the order.
    light.atMs = 768;
    light.kind = ClickActionStep::light;
    light.durationMs = 1000;
    light.color = {1, 0, 0.5f};
    light.brightness = -500;
    light.coronaWidth = 1.5f;
    action.steps = {sound, kick, emitter, light};
    return action;
}

// Compares each field whatever the step's kind, so fields that a kind does not send must still
// hold their defaults after reading. The comparison is exact, which suits the golden values, as
// 0.25, 0.5 and 1.5 have exact float forms; a NaN would never match itself.
void expectSameSteps(ClickAction const& a, ClickAction const& b) {
    // Stops the helper before the loop could index past the shorter list. It returns from this
    // helper alone, so the calling test carries on.
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (size_t i = 0; i < a.steps.size(); i++) {
        ClickActionStep const& x = a.steps[i];
        ClickActionStep const& y = b.steps[i];
        EXPECT_EQ(x.atMs, y.atMs);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.soundType, y.soundType);
        EXPECT_EQ(x.pitch, y.pitch);
        EXPECT_EQ(x.volume, y.volume);
        EXPECT_EQ(x.animationIndex, y.animationIndex);
        EXPECT_EQ(x.emitterType, y.emitterType);
        EXPECT_EQ(x.scale, y.scale);
        EXPECT_EQ(x.durationMs, y.durationMs);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_EQ(x.color, y.color);
        EXPECT_EQ(x.brightness, y.brightness);
        EXPECT_EQ(x.coronaWidth, y.coronaWidth);
    }
}

TEST(ClickAction, OneStepOfEachKindMatchesHandWrittenBytes) {
    ClickAction action = goldenAction();
    // The header takes 12 bytes: item 4, serial 4, repeat time 2, repeat limit 1 and step count 1.
    // Each step starts with a 3 byte head of time and kind, then its own fields: sound 10,
    // animation 1, emitter 20 and light 34. The whole record is 89 bytes.
    EXPECT_EQ(action.packedSize(), 12u + 13 + 4 + 23 + 37);
    EXPECT_EQ(packed(action), fromHex(goldenHex));

    ClickAction back;
    // Reads the handwritten bytes and not the writer's output, so a mistake made the same way in
    // writer and reader cannot cancel itself out.
    ASSERT_TRUE(read(back, fromHex(goldenHex)));
    EXPECT_EQ(back.itemId, 7u);
    EXPECT_EQ(back.serial, 2u);
    EXPECT_EQ(back.repeatMs, 500);
    EXPECT_EQ(back.repeatLimit, 3);
    expectSameSteps(back, action);

    // Bytes after the last step are ignored.
    EXPECT_TRUE(read(back, fromHex(goldenHex) + "junk"));
    // The same object was read into twice, so a count of 4 and not 8 also shows that a read
    // replaces the earlier steps.
    EXPECT_EQ(back.steps.size(), 4u);
}

TEST(ClickAction, EmptyAndLongActions) {
    ClickAction stop;
    stop.serial = 1;
    // The item is left unset and goes out as ffffffff, the value noItem. With no steps the record
    // is its 12 byte header alone, and its last byte, the count, is 0.
    EXPECT_EQ(packed(stop), fromHex("ffffffff"
                                    "01000000"
                                    "0000"
                                    "00"
                                    "00"));
    ClickAction back;
    // Steps left over from earlier use must be gone after reading a record with none. Without
    // these three, the check for an empty list would pass even if the reader never cleared it.
    back.steps.resize(3);
    ASSERT_TRUE(read(back, packed(stop)));
    EXPECT_EQ(back.itemId, ClickAction::noItem);
    EXPECT_TRUE(back.steps.empty());

    // More than 32 steps are cut to the first 32, and the count says so.
    ClickAction many;
    many.steps.resize(40);
    many.steps[0].kind = 9; // an unknown kind packs as its head alone
    EXPECT_EQ(many.steps[0].packedSize(), 3u);
    // The first 32 steps are one bare head of 3 bytes and 31 default sounds of 13, so 12 + 3 + 403
    // = 418 bytes. The other eight steps must not be counted, or packedSize would disagree with
    // what writeTo writes.
    EXPECT_EQ(many.packedSize(), 12u + 3 + 31 * 13);
    // Byte 11 is the last of the header and holds the step count. The cast keeps it from being
    // compared as a signed char.
    EXPECT_EQ(static_cast<unsigned char>(packed(many)[11]), 32);
}

// A refused record can leave steps behind: those read in full before the bad one stay in the
// action. Callers therefore have to go by the returned bool and not by whether steps is empty.
TEST(ClickAction, ReaderRefusals) {
    std::string const golden = fromHex(goldenHex);
    struct Case {
        char const* name;
        std::string bytes;
        size_t stepsKept;
    };
    // The count byte 21 is 33, one over the limit. The zeros after it leave 37 bytes a step, the
    // size of the longest kind, so the refusal has to come from the count and not from running out
    // of data.
    std::string count33 = fromHex("07000000"
                                  "01000000"
                                  "0000"
                                  "00"
                                  "21") +
                          std::string(33 * 37, '\0');
    // Each record breaks one rule. In "step kind 4" the first step is a whole animation step (time
    // 0, kind 1, index 5), so one step is kept when the head of the second names a kind past
    // light, which is 3. In "step head cut" a single byte stands where a 3 byte head is due.
    Case const cases[] = {
        {"no bytes", "", 0},
        {"header one byte short", golden.substr(0, 11), 0},
        {"a count of 33 with room for it", count33, 0},
        {"last step lacks its final byte", golden.substr(0, golden.size() - 1), 3},
        {"step kind 4",
         fromHex("07000000"
                 "01000000"
                 "0000"
                 "00"
                 "02"
                 "0000"
                 "01"
                 "05"
                 "0000"
                 "04"),
         1},
        {"step head cut",
         fromHex("07000000"
                 "01000000"
                 "0000"
                 "00"
                 "01"
                 "00"),
         0},
    };
    for (Case const& c : cases) {
        // A fresh action for each record, so the kept steps counted below can only come from this
        // read.
        ClickAction action;
        EXPECT_FALSE(read(action, c.bytes)) << c.name;
        EXPECT_EQ(action.steps.size(), c.stepsKept) << c.name;
    }
}

TEST(ClickAction, ReaderMakesEmitterScalesValid) {
    struct Case {
        float sent;
        float read;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    // Infinity becomes 1, the same as NaN, and is not clamped to the upper limit of 5. Finite
    // scales are clamped to 0.2 through 5: 0.1 is raised to 0.2, 7 is lowered to 5, and 3 passes
    // unchanged.
    for (Case c : {Case{nan, 1}, Case{infinity, 1}, Case{-infinity, 1}, Case{0.1f, 0.2f}, Case{7, 5}, Case{3, 3}}) {
        ClickAction action;
        action.steps.resize(1);
        action.steps[0].kind = ClickActionStep::emitter;
        action.steps[0].scale = c.sent;
        ClickAction back;
        ASSERT_TRUE(read(back, packed(action)));
        EXPECT_EQ(back.steps[0].scale, c.read) << c.sent;
    }
}

// Floats from a server never reach the lights or particles unless finite and in range: a value
// that is not finite becomes the step's default, and the rest are clamped as a script's would be.
TEST(ClickAction, ReaderReplacesFloatsThatAreNotFiniteAndClampsThem) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        ClickActionStep sent;
        ClickActionStep expected;
    };
    // Leaves kind at its default, which is the sound kind.
    auto sound = [](float pitch, float volume) {
        ClickActionStep step;
        step.pitch = pitch;
        step.volume = volume;
        return step;
    };
    auto light = [](glm::vec3 color, float brightness, float corona, glm::vec3 offset) {
        ClickActionStep step;
        step.kind = ClickActionStep::light;
        step.color = color;
        step.brightness = brightness;
        step.coronaWidth = corona;
        step.offset = offset;
        return step;
    };
    ClickActionStep emitter;
    emitter.kind = ClickActionStep::emitter;
    // Each component is judged by itself: the NaN and the infinity become 0 while the 2 beside
    // them stays, so one bad component does not reset the whole offset.
    emitter.offset = {nan, infinity, 2};
    ClickActionStep emitterRead = emitter;
    emitterRead.offset = {0, 0, 2};
    // The rows fix the limits from both sides: pitch 0.05 to 10, volume 0 to 1, each colour
    // channel 0 to 1, and brightness -500 to 100000. A corona width of -3 rises to 0, while 4 is
    // kept as sent.
    Case const cases[] = {
        {"sound not finite", sound(nan, infinity), sound(1, 1)},
        {"sound out of range", sound(0.001f, 3), sound(0.05f, 1)},
        {"sound too high and negative", sound(50, -1), sound(10, 0)},
        {"light not finite", light({nan, nan, nan}, infinity, nan, {0, -infinity, 1}),
         light({1, 1, 1}, 0, 0, {0, 0, 1})},
        {"light too bright", light({2, -1, 0.5f}, 1e9f, -3, {0, 0, 0}), light({1, 0, 0.5f}, 100000, 0, {0, 0, 0})},
        {"light too dark", light({1, 1, 1}, -1e9f, 4, {0, 0, 0}), light({1, 1, 1}, -500, 4, {0, 0, 0})},
        {"emitter offset", emitter, emitterRead},
    };
    for (Case const& c : cases) {
        ClickAction action;
        action.steps = {c.sent};
        ClickAction back;
        ASSERT_TRUE(read(back, packed(action))) << c.name;
        ASSERT_EQ(back.steps.size(), 1u) << c.name;
        // Fields the step's kind does not send are compared too. They match because both the
        // expected step and the one read hold the defaults there.
        ClickActionStep const& got = back.steps[0];
        EXPECT_EQ(got.pitch, c.expected.pitch) << c.name;
        EXPECT_EQ(got.volume, c.expected.volume) << c.name;
        EXPECT_EQ(got.color, c.expected.color) << c.name;
        EXPECT_EQ(got.brightness, c.expected.brightness) << c.name;
        EXPECT_EQ(got.coronaWidth, c.expected.coronaWidth) << c.name;
        EXPECT_EQ(got.offset, c.expected.offset) << c.name;
    }
}

// The fuzzer's seeds (and whatever it found): an accepted record keeps to its limits and
// reads back the same through the writer.
TEST(ClickAction, FuzzSeedsReadBackThroughTheWriter) {
    size_t seeds = 0;
    for (auto const& entry : std::filesystem::directory_iterator(qvl::test::sourceDir() / "fuzz/corpus/click_action")) {
        // Counted before reading, so seeds that the reader refuses count as well.
        seeds++;
        ClickAction action;
        if (!read(action, qvl::test::readFile(entry.path())))
            continue;
        EXPECT_LE(action.steps.size(), ClickAction::maxSteps) << entry.path();
        ClickAction again;
        // Whatever the reader accepts, the writer must be able to turn into a record that the
        // reader accepts again.
        ASSERT_TRUE(read(again, packed(action))) << entry.path();
        EXPECT_EQ(again.itemId, action.itemId);
        EXPECT_EQ(again.serial, action.serial);
        EXPECT_EQ(again.repeatMs, action.repeatMs);
        EXPECT_EQ(again.repeatLimit, action.repeatLimit);
        for (ClickActionStep const& step : action.steps) {
            if (step.kind == ClickActionStep::emitter) {
                EXPECT_TRUE(step.scale >= 0.2f && step.scale <= 5.0f) << entry.path();
            }
        }
        // NaN offsets or colours compare unequal; compare the bytes instead.
        EXPECT_EQ(packed(again), packed(action)) << entry.path();
    }
    // An empty corpus folder would otherwise pass without checking anything. A folder that does
    // not exist already fails earlier, as directory_iterator throws.
    EXPECT_GT(seeds, 0u);
}

} // namespace
} // namespace qvl::tools

// The sound globals and methods as scripts use them on a headless server loop in process: one
// table of snippets with the results and error lines they give, the registry's lookups, and what
// a late joiner is told of the loops and the audio effect.
#include <chrono>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "core/ProtocolIds.h"
#include "server/SoundPlayback.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using Sounds = SceneObjects;

char const* const startScript = R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
newSoundType("beep", "sounds/beep.wav")
d = createDynamic(cube, 0, 0, 0)
gone = createDynamic(cube, 0, 0, 0)
gone:destroy()
)";

char const* const play = "Expected playSound(name[, x, y, z][, pitch, volume])";
char const* const loopUsage = "Expected startSoundLoop(name[, x, y, z][, pitch, volume])";
char const* const newType = "Expected newSoundType(name, filePath[, isMusic[, fullVolumeDistance]])";
char const* const stop = "Expected stopSoundLoop(loopID)";
char const* const pitch = "Expected setSoundLoopPitch(loopID, pitch)";
char const* const effect = "Expected setAudioEffect(preset)";
char const* const range = "Expected setVoiceRange(studs)";
char const* const clientPlay = "Expected client:playSound(name[, x, y, z][, pitch, volume])";
char const* const clientEffect = "Expected client:setAudioEffect(preset)";
char const* const unknownEffect = "Unknown audio effect Cavern, see LuaAPI.md for the list";
char const* const deleted = "Invalid dynamic object passed, was it deleted already?";

TEST_F(Sounds, CallsAndTheirMessages) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    EXPECT_EQ(results("getVoiceRange()"), "128.0000") << "a fresh server's range";
    joinBot("Ann");
    run("c = getClientIdx(0)");
    std::vector<Snippet> const snippets = {
        // Play and loop functions: counts, types, finite numbers and names.
        {"playSound('beep', 1)", "true", "true", play},
        {"playSound(5)", "true", "true", play},
        {"playSound('beep', 'x', 1)", "true", "true", play},
        {"playSound('beep', 0/0, 1)", "true", "true", play},
        {"playSound('beep', 1, 1/0, 0, 1, 1)", "true", "true", play},
        {"playSound('nope')", "true", "true", "No sound type named nope, see newSoundType"},
        {"", "startSoundLoop('beep', 1)", "", loopUsage},
        {"", "startSoundLoop('beep', 1, 0/0)", "", loopUsage},
        {"", "select('#', startSoundLoop('nope'))", "0", "No sound type named nope, see newSoundType"},
        {"", "math.type(startSoundLoop('beep', 1, 2, 3))", "integer"},
        {"stopSoundLoop(2.5)", "true", "true", stop},
        {"stopSoundLoop('2')", "true", "true", stop},
        {"stopSoundLoop()", "true", "true", stop},
        {"stopSoundLoop(123456)", "true", "true"},
        {"setSoundLoopPitch(1)", "true", "true", pitch},
        {"setSoundLoopPitch(1.5, 1)", "true", "true", pitch},
        {"setAudioEffect()", "true", "true", effect},
        {"setAudioEffect(5)", "true", "true", effect},
        {"setAudioEffect('Cavern')", "true", "true", unknownEffect},
        {"setVoiceRange('x')", "getVoiceRange()", "128.0000", range},
        {"setVoiceRange(0/0)", "getVoiceRange()", "128.0000", range},
        {"setVoiceRange(-5)", "getVoiceRange()", "0.0000"},
        // Registering.
        {"newSoundType('x')", "true", "true", newType},
        {"newSoundType('x', 5)", "true", "true", newType},
        {"newSoundType('x', 'sounds/beep.wav', true, 'far')", "true", "true", newType},
        {"newSoundType('', 'sounds/beep.wav')", "true", "true",
         "Sound names and file paths have to be 1-255 characters"},
        {"newSoundType(string.rep('a', 256), 'sounds/beep.wav')", "true", "true",
         "Sound names and file paths have to be 1-255 characters"},
        {"newSoundType('beep', 'sounds/beep.wav')", "true", "true", "There's already a sound type named beep"},
        {"newSoundType('gone', 'missing.wav')", "true", "true",
         "Sound file missing.wav doesn't exist, not adding sound type gone"},
        {"newSoundType('out', '../x.wav')", "true", "true",
         "Sound file paths have to be relative and inside the game folder: ../x.wav"},
        // The dynamic methods take no position; a deleted
        // dynamic is named; nothing at all does nothing.
        {"d:playSound('beep', 1, 2, 3)", "true", "true", "Expected dynamic:playSound(name[, pitch, volume])"},
        {"", "select('#', d:startSoundLoop('beep', 1))", "0", "Expected dynamic:startSoundLoop(name[, pitch, volume])"},
        {"gone:playSound('beep')", "true", "true", deleted},
        {"", "select('#', gone:startSoundLoop('beep'))", "0", deleted},
        {"local f = d.playSound f() f = d.startSoundLoop f()", "true", "true"},
        {"", "math.type(d:startSoundLoop('beep', 2, 0.5))", "integer"},
        // The client methods.
        {"c:playSound()", "true", "true", clientPlay},
        {"local f = c.playSound f()", "true", "true"},
        {"c:playSound('beep', 1, 2, 3, 1, 1)", "true", "true"},
        {"local f = c.setAudioEffect f()", "true", "true", clientEffect},
        {"c:setAudioEffect(2)", "true", "true", clientEffect},
        {"c:setAudioEffect('Cavern')", "true", "true", unknownEffect},
        // Terrain on the flat ground.
        {"", "getTerrain()", "nil"},
        {"", "getTerrainHeight(1, 2)", "0.0000"},
        {"", "getTerrainHeight(1, 2, 3)", "0.0000", "Expected getTerrainHeight(x, z)"},
        {"", "getTerrainHeight()", "0.0000", "Expected getTerrainHeight(x, z)"},
        {"", "getTerrainHeight(0/0, 1)", "0.0000", "Expected getTerrainHeight(x, z)"},
    };
    runSnippets(snippets, "setVoiceRange(128)");
    ASSERT_EQ(loop->data().registeredSounds.size(), 1u) << "every refused type left out";
}

// A script that starts loops and never stops them meets a bound with an error line, a few
// lines however often it tries; a stopped loop, or one whose dynamic went, makes room again.
TEST_F(Sounds, LoopsPlayingAtOnceAreBounded) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    run("first = d:startSoundLoop('beep') ids = {} for i = 2, " + std::to_string(server::maxSoundLoops) +
        " do ids[i] = startSoundLoop('beep') end");
    ASSERT_EQ(loop->data().activeSoundLoops.size(), server::maxSoundLoops);
    log.clear();
    EXPECT_EQ(results("select('#', startSoundLoop('beep'))"), "0");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Too many sound loops playing (4096), not starting another; "
                                                     "stop one with stopSoundLoop first"});
    run("for i = 1, 1000 do startSoundLoop('beep') end");
    EXPECT_LE(log.errors().size(), 10u) << "a line a refusal";

    run("stopSoundLoop(ids[2000])");
    EXPECT_EQ(results("startSoundLoop('beep')"), "4096") << "ids are never given twice";
    EXPECT_EQ(results("select('#', startSoundLoop('beep'))"), "0");
    // Ended loops are looked for once per so many starts: within a few dozen tries.
    run("d:destroy()");
    EXPECT_EQ(
        results("(function() for i = 1, 64 do local id = startSoundLoop('beep') if id then return id end end end)()"),
        "4097");
    // Found by id after the removals in the middle: a pitch change reaches the right loop.
    run("setSoundLoopPitch(ids[2001], 3) stopSoundLoop(ids[1999])");
    auto const& loops = loop->data().activeSoundLoops;
    ASSERT_EQ(loops.size(), server::maxSoundLoops - 1);
    EXPECT_EQ(loops[1996].loopID, 1997u);
    EXPECT_EQ(loops[1997].loopID, 2000u);
    EXPECT_EQ(loops[1997].pitch, 3.0f);
}

// A call refused for a number that is not finite sends nothing: after each, a marker sound at
// x = 77 is the first thing the joined player hears, and no loop starts.
TEST_F(Sounds, CallsWithNumbersThatAreNotFiniteSendNothing) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    bot::Bot& ann = joinBot("Ann");
    run("c = getClientIdx(0)");
    for (char const* call :
         {"playSound('beep', 0/0, 1)", "playSound('beep', 1, 1/0, 0, 1, 1)", "playSound('beep', 1, 2, 3, 1, -1/0)",
          "c:playSound('beep', 1, 2, 3, 0/0, 1)", "d:playSound('beep', 1/0, 1)", "startSoundLoop('beep', 1, 0/0)",
          "d:startSoundLoop('beep', 0/0, 1)"}) {
        SCOPED_TRACE(call);
        size_t before = ann.received(wireId(ServerPacketId::oneShotSound)).size();
        log.clear();
        run(call);
        EXPECT_EQ(log.errors().size(), 1u) << log.dump();
        // One-shots travel unreliably: a lost marker is played again.
        auto lastMarker = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        auto heardMarker = [&] {
            auto const heard = ann.received(wireId(ServerPacketId::oneShotSound));
            for (size_t i = before; i < heard.size(); i++)
                if (heard[i].f32(12) == 77.0f)
                    return true;
            if (std::chrono::steady_clock::now() - lastMarker > std::chrono::milliseconds(300)) {
                lastMarker = std::chrono::steady_clock::now();
                run("playSound('beep', 77, 0, 0)");
            }
            return false;
        };
        ASSERT_TRUE(bot::Bot::waitUntil(heardMarker)) << ann.dump();
        auto const heard = ann.received(wireId(ServerPacketId::oneShotSound));
        for (size_t i = before; i < heard.size(); i++)
            EXPECT_EQ(heard[i].f32(12), 77.0f) << "a sound was sent: " << ann.dump();
    }
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::soundLoop)).empty()) << ann.dump();
    EXPECT_TRUE(loop->data().activeSoundLoops.empty());
}

TEST_F(Sounds, LookupsByExactNameAndByMusicName) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    run("newSoundType('my song', 'sounds/beep.wav', true) newSoundType('My_Jingle', 'sounds/beep.wav')");
    EXPECT_EQ(server::findSoundType(&loop->data(), "beep"), 0);
    EXPECT_EQ(server::findSoundType(&loop->data(), "Beep"), -1) << "case matters";
    EXPECT_EQ(server::findMusicByName(&loop->data(), "My_Song"), "my song");
    EXPECT_EQ(server::findMusicByName(&loop->data(), "my jingle"), "") << "not music";
    EXPECT_EQ(server::findMusicByName(&loop->data(), "_"), "");
    EXPECT_TRUE(server::isMusicSoundType(&loop->data(), "my song"));
    EXPECT_FALSE(server::isMusicSoundType(&loop->data(), "My_Jingle"));
    // Types appended straight to the list are found too, the first of a name winning.
    loop->data().registeredSounds.push_back({"beep", "other.wav", false, 5});
    loop->data().registeredSounds.push_back({"late", "other.wav", false, 5});
    EXPECT_EQ(server::findSoundType(&loop->data(), "beep"), 0);
    EXPECT_EQ(server::findSoundType(&loop->data(), "late"), 4);
}

// A late joiner gets the loops that still play, with their current pitch, and the effect unless
// it is "auto"; a loop on a dynamic that went is left out and forgotten at the next start.
TEST_F(Sounds, LateJoinersGetLiveLoopsAndTheEffect) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    run("e = createDynamic(cube, 0, 5, 0) onE = e:startSoundLoop('beep') here = startSoundLoop('beep', 1, 2, 3) "
        "setSoundLoopPitch(here, 2) setAudioEffect('Auto')");
    bot::Bot& ann = joinBot("Ann");
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return ann.received(wireId(ServerPacketId::soundLoop)).size() >= 2; }))
        << ann.dump();
    bot::Bot::pumpFor(std::chrono::milliseconds(200));
    auto loops = ann.received(wireId(ServerPacketId::soundLoop));
    ASSERT_EQ(loops.size(), 2u) << ann.dump();
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::audioEffect)).empty()) << "no effect packet for auto";
    EXPECT_EQ(loops[0].u8(16), 2) << "follows the dynamic";
    EXPECT_EQ(loops[1].u8(16), 1);
    EXPECT_EQ(loops[1].f32(8), 2.0f) << "the current pitch";

    run("e:destroy() setAudioEffect('none')");
    bot::Bot& bob = joinBot("Bob");
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return !bob.received(wireId(ServerPacketId::audioEffect)).empty(); }))
        << bob.dump();
    auto bobLoops = bob.received(wireId(ServerPacketId::soundLoop));
    ASSERT_EQ(bobLoops.size(), 1u) << bob.dump();
    EXPECT_EQ(bobLoops[0].u8(16), 1);
    ASSERT_EQ(bob.received(wireId(ServerPacketId::audioEffect)).size(), 1u);
    EXPECT_EQ(bob.received(wireId(ServerPacketId::audioEffect))[0].bytes,
              qvl::test::message(ServerPacketId::audioEffect, "\x04none"));
    EXPECT_EQ(loop->data().activeSoundLoops.size(), 2u) << "forgotten only at the next start";
    EXPECT_EQ(results("startSoundLoop('beep')"), "2");
    EXPECT_EQ(loop->data().activeSoundLoops.size(), 2u);
}

// Server code (splashes, the flashlight, vehicles) calls the play and loop operations directly:
// a pitch and a volume that are both not numbers become 1 with one error line for the call, the
// sound follows the object it was given, and a missing object plays nothing.
TEST_F(Sounds, ServerCodeSoundsOnObjectsWithValuesThatAreNotNumbers) {
    qvl::test::writeFile(game / "sounds/beep.wav", "RIFF");
    startWith(startScript);
    bot::Bot& ann = joinBot("Ann");
    auto dynamic = loop->data().dynamics->objects.at(0);
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->id = 7;
    float const nan = std::nanf("");
    int32_t id = -1;
    struct Case {
        char const* name;
        std::function<void()> call;
        unsigned char type;
        size_t pitchAt;
        uint8_t kind;
        uint32_t objectId;
    } const cases[] = {
        {"playSoundAt",
         [&] {
             server::playSoundAt(&loop->data(), "beep", {1, 2, 3}, nan, nan);
         },
         wireId(ServerPacketId::oneShotSound), 3, 1, 0},
        {"playSoundOn", [&] { server::playSoundOn(&loop->data(), "beep", dynamic, nan, nan); },
         wireId(ServerPacketId::oneShotSound), 3, 2, dynamic->getID()},
        {"playSoundOnVehicle", [&] { server::playSoundOnVehicle(&loop->data(), "beep", vehicle, nan, nan); },
         wireId(ServerPacketId::oneShotSound), 3, 3, 7},
        {"startSoundLoopAt",
         [&] {
             EXPECT_TRUE(server::startSoundLoopAt(&loop->data(), "beep", {1, 2, 3}, nan, nan, id));
         },
         wireId(ServerPacketId::soundLoop), 8, 1, 0},
        {"startSoundLoopOnVehicle",
         [&] { EXPECT_TRUE(server::startSoundLoopOnVehicle(&loop->data(), "beep", vehicle, nan, nan, id)); },
         wireId(ServerPacketId::soundLoop), 8, 3, 7},
    };
    for (Case const& c : cases) {
        size_t before = ann.received(c.type).size();
        log.clear();
        c.call();
        EXPECT_EQ(log.errors(),
                  std::vector<std::string>{"Sound beep was given a pitch and volume that is not a number, using 1"})
            << c.name;
        // One-shots travel unreliably and ENet's throttle may drop one on a loaded machine: a lost
        // one is played again (its error line is already checked).
        auto lastCall = std::chrono::steady_clock::now();
        ASSERT_TRUE(bot::Bot::waitUntil([&] {
            if (ann.received(c.type).size() > before)
                return true;
            if (c.type == wireId(ServerPacketId::oneShotSound) &&
                std::chrono::steady_clock::now() - lastCall > std::chrono::milliseconds(300)) {
                lastCall = std::chrono::steady_clock::now();
                c.call();
            }
            return false;
        })) << c.name
            << ann.dump();
        bot::BotEvent const got = ann.received(c.type).back();
        EXPECT_EQ(got.f32(c.pitchAt), 1.0f) << c.name;
        EXPECT_EQ(got.f32(c.pitchAt + 4), 1.0f) << c.name;
        EXPECT_EQ(got.u8(c.pitchAt + 8), c.kind) << c.name;
        if (c.kind != 1) {
            EXPECT_EQ(got.u32(c.pitchAt + 9), c.objectId) << c.name;
        }
    }
    EXPECT_EQ(id, 1) << "the vehicle's loop is the second";
    ASSERT_EQ(loop->data().activeSoundLoops.size(), 2u);
    EXPECT_EQ(loop->data().activeSoundLoops[1].vehicle.lock(), vehicle);

    // No object: nothing is sent and no loop starts.
    log.clear();
    server::playSoundOn(&loop->data(), "beep", nullptr, 1, 1);
    server::playSoundOnVehicle(&loop->data(), "beep", nullptr, 1, 1);
    EXPECT_FALSE(server::startSoundLoopOnVehicle(&loop->data(), "beep", nullptr, 1, 1, id));
    bot::Bot::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(ann.received(wireId(ServerPacketId::oneShotSound)).size(), 3u) << ann.dump();
    EXPECT_EQ(ann.received(wireId(ServerPacketId::soundLoop)).size(), 2u) << ann.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::lua::test

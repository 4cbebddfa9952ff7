// Sound types, one-shot sounds, loops, the reverb preset and relayed voice, as tables of
// hand-made packets, read back from the sound engine on OpenAL Soft's null back end and from
// voice chat.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ClientPacketFixture.h"
#include "audio/VoiceChat.h"
#include "client/Client.h"
#include "core/ProtocolIds.h"
#include "support/LogCapture.h"
#include "support/Messages.h"

namespace qvl::client {
namespace {

// Builds server packets byte by byte, feeds them through the fixture's apply, then inspects the
// audio system or voice chat the packet should have changed. Here apply answers true when a packet
// is finished with, even if it was dropped, and false when it must wait for the game or a dynamic.
// The connection stage in arguments is shared state that decides which of these happens, so tests
// set it before the packets concerned. A sound's place is one kind byte, 0 for none, 1 for a
// position and 2 for a dynamic, followed by its data.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using test::floats;
using test::text;
using test::u16;
using test::u32;

// The distance is passed as raw bytes, so a case can leave it out, cut it short or send a float
// that is not finite. The char(1) is the flag read back as music.
std::string soundType(uint16_t index, std::string const& path, std::string const& distance) {
    return qvl::test::message(ServerPacketId::addSoundType) + u16(index) + char(1) + text("Boom") + text(path) +
           distance;
}
// Without a location this is 11 bytes: one for the packet id, two for the type and eight for the
// two floats. The location is appended raw, so cases can cut it or give an unknown kind.
std::string oneShot(uint16_t type, float pitch, float volume, std::string const& location) {
    return qvl::test::message(ServerPacketId::oneShotSound) + u16(type) + floats({pitch, volume}) + location;
}
std::string onDynamic(uint32_t id) { return char(2) + u32(id); }
// The second byte picks the action: 0 starts a loop, 1 stops it and 2 changes its pitch. The sound
// type is fixed at 4, the value the loop test reads back.
std::string loopStart(uint32_t loop, float pitch, float volume, std::string const& location) {
    return std::string{char(wireId(ServerPacketId::soundLoop)), char(0)} + u32(loop) + u16(4) +
           floats({pitch, volume}) + location;
}

// Tests that register this path also expect a loaded buffer, so it has to name a real sound file
// in the game's assets.
constexpr char const* soundFile = "Assets/sound/menunote.wav";

// Gives the tests direct reads of the audio system's sources, places and loops, so they check what
// reached the engine as well as what apply answered.
class SoundPackets : public test::ClientPacketFixture {
protected:
    audio::AudioSystem& audio() { return *data.audio; }
    // One-shots from an earlier case may still be sounding; stopping them lets playing() count
    // just the next packet's sound.
    void stopAll() {
        for (auto const& source : audio().generalSources)
            alSourceStop(source.get());
    }
    // Asks OpenAL for each general source's state and adds the comparison as 0 or 1. A source that
    // is stopped or was not started adds nothing.
    int playing() {
        int count = 0;
        for (auto const& source : audio().generalSources) {
            ALint state = 0;
            alGetSourcei(source.get(), AL_SOURCE_STATE, &state);
            count += state == AL_PLAYING;
        }
        return count;
    }
    // The one-shot played last: its place, pitch and gain.
    audio::SoundLocation const& lastPlace() { return audio().generalLocations[audio().lastGeneralSource]; }
    // Reads the property back from OpenAL itself. The index follows the last sound played, so
    // after a refused packet it would still describe an earlier one.
    float lastSource(ALenum what) {
        float value = 0;
        alGetSourcef(audio().generalSources[audio().lastGeneralSource].get(), what, &value);
        return value;
    }
    // Searches by id and gives null when there is no such loop. The pointer leads into the loop
    // container, so tests look the loop up again after each packet instead of keeping it.
    audio::AudioSystem::Loop const* loop(unsigned id) {
        for (auto const& each : audio().loops)
            if (each.id == id)
                return &each;
        return nullptr;
    }
};

// A finite distance is held between 1 and 500, so 0.2 becomes 1 and 800 becomes 500. One that is
// missing, cut short or not finite becomes 5.
TEST_F(SoundPackets, SoundTypesKeepTheirDistanceWithinBoundsAndTheirFilesInTheGameFolder) {
    struct Case {
        char const* name;
        std::string distance;
        float registered;
    };
    std::vector<Case> cases{{"missing", "", 5},          {"0.2", floats({0.2f}), 1},
                            {"800", floats({800}), 500}, {"infinity", floats({inf}), 5},
                            {"NaN", floats({nan}), 5},   {"42", floats({42}), 42},
                            {"three bytes", "abc", 5}};
    arguments.connectionStage = ConnectionStage::connecting; // sound types arrive while joining
    for (auto const& c : cases) {
        audio().soundTypes.clear();
        EXPECT_TRUE(apply(soundType(7, soundFile, c.distance))) << c.name;
        // Index 7 in an emptied table leaves 8 entries, 0 to 7: the index is the position in the
        // table.
        ASSERT_EQ(audio().soundTypes.size(), 8u) << c.name;
        // Comes before buffer() is read below, so that loading is done by then.
        audio().finishLoadingSounds();
        auto const& type = audio().soundTypes.at(7);
        EXPECT_EQ(type.fullVolumeDistance, c.registered) << c.name;
        EXPECT_EQ(type.name, "Boom");
        EXPECT_EQ(type.path, soundFile);
        EXPECT_TRUE(type.music);
        EXPECT_TRUE(type.buffer()) << c.name;
    }

    audio().soundTypes.clear();
    for (std::string path : {"../x", "/etc/passwd"}) {
        // A fresh capture for each path, so the single error counted below belongs to this path.
        qvl::test::LogCapture log;
        EXPECT_TRUE(apply(soundType(8, path, "")));
        ASSERT_EQ(log.errors().size(), 1u) << path;
        EXPECT_NE(log.errors()[0].find(path), std::string::npos) << log.errors()[0];
    }
    // The length byte promises 30 bytes of path and 5 follow.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::addSoundType) + u16(8) + char(0) + text("Boom") + char(30) +
                      "short")); // the path runs past the end
    // An accepted index 8 would have grown the emptied table to 9 entries, so a refused packet
    // must not even reserve its place.
    EXPECT_TRUE(audio().soundTypes.empty());
}

// A malformed one-shot is consumed without a sound: apply still answers true, and playing() tells
// the two outcomes apart.
TEST_F(SoundPackets, OneShotsAndTheirPlaces) {
    struct Case {
        char const* name;
        std::string packet;
        bool played;
        int kind;
    };
    audio().addSoundType(3, "Boom", soundFile, false, 5);
    audio().finishLoadingSounds();
    // Without a loaded buffer the cases expecting a sound could fail for a reason unrelated to
    // their packets.
    ASSERT_TRUE(audio().soundTypes[3].buffer());
    // The kind of a refused case is not compared, so it is left as {}. The last case cuts the 11
    // bytes before the place to 10, which takes the final byte of the volume.
    std::vector<Case> cases{
        {"no place", oneShot(3, 1, 0.5f, std::string(1, '\0')), true, 0},
        {"a position", oneShot(3, 1, 0.5f, char(1) + floats({1, 2, 3})), true, 1},
        {"8 bytes of position", oneShot(3, 1, 0.5f, char(1) + floats({1, 2})), false, {}},
        {"a position not finite", oneShot(3, 1, 0.5f, char(1) + floats({1, nan, 3})), false, {}},
        {"on the dynamic", oneShot(3, 1, 0.5f, onDynamic(existingId)), true, 2},
        {"kind 4", oneShot(3, 1, 0.5f, std::string(1, '\4')), false, {}},
        {"pitch not finite", oneShot(3, nan, 0.5f, std::string(1, '\0')), false, {}},
        {"volume infinite", oneShot(3, 1, inf, std::string(1, '\0')), false, {}},
        {"10 bytes", oneShot(3, 1, 0.5f, "").substr(0, 10), false, {}},
    };
    for (auto const& c : cases) {
        stopAll();
        EXPECT_TRUE(apply(c.packet)) << c.name;
        ASSERT_EQ(playing(), c.played ? 1 : 0) << c.name;
        // Nothing was played, so the last source and place still belong to an earlier case.
        if (!c.played)
            continue;
        EXPECT_EQ(lastSource(AL_PITCH), 1.0f);
        EXPECT_EQ(lastSource(AL_GAIN), 0.5f);
        EXPECT_EQ(lastPlace().kind, c.kind) << c.name;
    }
    stopAll();
    EXPECT_TRUE(apply(oneShot(3, 1, 0.5f, char(1) + floats({1, 2, 3}))));
    EXPECT_EQ(lastPlace().position, glm::vec3(1, 2, 3));
    EXPECT_EQ(lastPlace().dynamic.lock(), nullptr);

    stopAll();
    arguments.connectionStage = ConnectionStage::loading; // loading: dropped, not held
    EXPECT_TRUE(apply(oneShot(3, 1, 1, std::string(1, '\0'))));
    EXPECT_EQ(playing(), 0);
}

// A sound on a dynamic that arrives later waits and is played in the frame after its creation.
TEST_F(SoundPackets, AOneShotOnALaterDynamicIsPlayedOnceItExists) {
    audio().addSoundType(5, "Boom", soundFile, false, 5);
    audio().finishLoadingSounds();
    auto client = unconnectedClient();
    // The first attempt finds no dynamic 40 and must leave the packet held; the second, after the
    // creation, plays it and empties the queue.
    hold(*client, oneShot(5, 1, 1, onDynamic(40)));
    client->tryApplyHeldPackets(data, sim, arguments);
    EXPECT_EQ(playing(), 0);
    auto later = sim.dynamics->createWithID(40, world, clientType, btVector3(0, 9, 0), btQuaternion(0, 0, 0, 1));
    client->tryApplyHeldPackets(data, sim, arguments);
    ASSERT_EQ(playing(), 1);
    EXPECT_EQ(lastPlace().dynamic.lock(), later);
    EXPECT_TRUE(client->heldPackets.empty());
    later.reset();
    client.reset();
}

TEST_F(SoundPackets, LoopsAndTheReverbPreset) {
    EXPECT_TRUE(apply(loopStart(11, 1.5f, 0.5f, std::string(1, '\0'))));
    ASSERT_NE(loop(11), nullptr);
    EXPECT_EQ(loop(11)->soundType, 4);
    EXPECT_EQ(loop(11)->location.kind, 0);
    EXPECT_EQ(loop(11)->volume, 0.5f);

    // Three of the float's four bytes arrive, so the pitch stays at 1.5, as it does for the NaN
    // below.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(2)} + u32(11) +
                      floats({2}).substr(0, 3))); // 9 bytes
    EXPECT_EQ(loop(11)->pitch, 1.5f);
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(2)} + u32(11) + floats({nan})));
    EXPECT_EQ(loop(11)->pitch, 1.5f);
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(2)} + u32(11) + floats({0.75f})));
    EXPECT_EQ(loop(11)->pitch, 0.75f);

    EXPECT_TRUE(apply(loopStart(12, inf, 1, std::string(1, '\0'))));
    EXPECT_TRUE(apply(loopStart(13, 1, nan, std::string(1, '\0'))));
    EXPECT_TRUE(apply(loopStart(14, 1, 1, "")));                       // 16 bytes: no place at all
    EXPECT_FALSE(apply(loopStart(15, 1, 1, onDynamic(40))));           // waits for its dynamic
    EXPECT_TRUE(apply(loopStart(16, 1, 1, char(1) + floats({1, 2})))); // a place cut short
    // Loop 11 alone is left: 12 to 14 and 16 were refused, and 15 was not started while its
    // dynamic is missing.
    EXPECT_EQ(audio().loops.size(), 1u);

    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(1)} + u32(999)));
    EXPECT_EQ(audio().earlyStoppedLoops, std::set<unsigned>{999}); // an unknown id is passed on
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(1)} + u32(11)));
    EXPECT_TRUE(audio().loops.empty());
    // 9 is none of the actions 0, 1 and 2; the packet is consumed rather than held.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(9)} + u32(11)));

    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(
        apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(1)} + u32(11))); // loops wait for the game
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::audioEffect) + text("Cave")));  // the preset applies at once
    EXPECT_EQ(audio().reverbMode, 1);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::audioEffect) + text("none")));
    EXPECT_EQ(audio().reverbMode, 2);
    // The length byte says 6 but three letters follow, so the mode set by "none" has to stay.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::audioEffect)), char(6)} + "Hal"));
    EXPECT_EQ(audio().reverbMode, 2);
}

TEST_F(SoundPackets, VoiceFramesAndStatus) {
    // The 300 is the number the frame is stored under, read back below as the key in the talker's
    // frames.
    auto frame = [](uint32_t talker, std::string const& location) {
        return qvl::test::message(ServerPacketId::voiceFrameFromServer) + u32(talker) + char(0) + u16(300) + location +
               "OPUS";
    };
    EXPECT_TRUE(apply(frame(6, onDynamic(existingId)))); // no voice chat: dropped
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(0), char(5)}));

    data.voiceChat = std::make_shared<audio::VoiceChat>(data.audio);
    audio::VoiceChat& voice = *data.voiceChat;
    // Unlike a one-shot on a missing dynamic, which is held, voice for an unknown body is finished
    // with at once.
    EXPECT_TRUE(apply(frame(6, onDynamic(40)))); // its talker's body is unknown: dropped, not held
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_TRUE(apply(frame(6, onDynamic(existingId)))); // outside the game
    EXPECT_TRUE(voice.talkers.empty());
    arguments.connectionStage = ConnectionStage::inGame;
    EXPECT_TRUE(apply(frame(6, onDynamic(existingId))));
    EXPECT_TRUE(apply(frame(7, char(1) + floats({1, 2, 3}))));
    // Nine bytes end just after the place's kind byte: 1 + 4 + 1 + 2 + 1. The talker is still
    // recorded, with no frames, which makes 8 the third talker counted below.
    EXPECT_TRUE(apply(frame(8, std::string(1, '\0')).substr(0, 9))); // no Opus bytes after the place
    EXPECT_TRUE(apply(frame(9, char(1) + floats({1, nan, 3}))));     // a place that is not finite: dropped
    EXPECT_TRUE(apply(frame(9, char(1) + floats({inf, 2, 3}))));
    ASSERT_EQ(voice.talkers.size(), 3u);
    auto const& first = voice.talkers.at(6);
    ASSERT_EQ(first.frames.size(), 1u);
    EXPECT_EQ(first.frames.begin()->first, 300);
    EXPECT_EQ(first.location.dynamic.lock(), dynamic);
    auto bytes = first.frames.begin()->second;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "OPUS");
    EXPECT_EQ(voice.talkers.at(7).location.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(voice.talkers.at(7).frames.size(), 1u);
    EXPECT_TRUE(voice.talkers.at(8).frames.empty());

    arguments.connectionStage = ConnectionStage::connecting; // the status applies at once
    // A status without its flag byte changes nothing: voice stays unmuted here, and stays muted
    // when the same packet comes after the 5.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(0)}));
    EXPECT_FALSE(voice.muted);
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(0), char(5)}));
    EXPECT_TRUE(voice.muted);
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(0)}));
    EXPECT_TRUE(voice.muted);
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(0), char(0)}));
    EXPECT_FALSE(voice.muted);

    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(1)} + u32(6) + text("Ann")));
    // The name claims 9 bytes and has 2, so talker 7 gets no name; nor does 8, whose packet ends
    // after the id.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(1)} + u32(7) + char(9) +
                      "Bo")); // the name runs past the end
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::voiceStatus)), char(1)} + u32(8))); // 6 bytes
    EXPECT_EQ(voice.talkerNames, (std::map<uint32_t, std::string>{{6, "Ann"}}));
}

// A server could make the client keep whatever it sends: each record it names is bounded, and
// what is already known stays changeable once the bound is reached.
TEST_F(SoundPackets, ServerRecordsStayWithinTheirBounds) {
    data.voiceChat = std::make_shared<audio::VoiceChat>(data.audio);
    audio::VoiceChat& voice = *data.voiceChat;
    arguments.connectionStage = ConnectionStage::inGame;
    qvl::test::LogCapture log;

    // Voice frames: one Opus frame at most.
    for (uint32_t length : {audio::VoiceChat::maxFrameBytes, audio::VoiceChat::maxFrameBytes + 1, 1u << 20}) {
        // Talker 6 has to be gone before each length, or an earlier accepted frame would hide a
        // refusal.
        voice.talkers.clear();
        EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::voiceFrameFromServer) + u32(6) + char(0) + u16(1) +
                          std::string(1, '\0') + std::string(length, 'x')));
        EXPECT_EQ(voice.talkers.contains(6), length <= audio::VoiceChat::maxFrameBytes) << length;
    }
    // 1276 is maxFrameBytes + 1, the first length refused.
    EXPECT_TRUE(log.has("Voice frame of 1276 bytes from the server is longer than any Opus frame")) << log.dump();

    // Talkers and loops: new ids beyond the bound are refused, known ones still change.
    auto name = [](uint32_t talker, std::string const& text) {
        // test::text is spelled out because the parameter named text hides the function.
        return std::string{char(wireId(ServerPacketId::voiceStatus)), char(1)} + u32(talker) + test::text(text);
    };
    // Ten ids past the bound: 0 to 255 are kept and 256 to 265 refused, though apply answers true
    // for them too.
    for (uint32_t id = 0; id < audio::VoiceChat::maxTalkers + 10; id++)
        EXPECT_TRUE(apply(name(id, "Talker")));
    for (uint32_t id = 0; id < audio::AudioSystem::maxLoops + 10; id++)
        EXPECT_TRUE(apply(loopStart(id, 1, 1, std::string(1, '\0'))));
    EXPECT_EQ(voice.talkerNames.size(), audio::VoiceChat::maxTalkers);
    EXPECT_EQ(audio().loops.size(), audio::AudioSystem::maxLoops);
    EXPECT_FALSE(voice.talkerNames.contains(audio::VoiceChat::maxTalkers));
    EXPECT_EQ(loop(audio::AudioSystem::maxLoops), nullptr);
    EXPECT_TRUE(apply(name(3, "Renamed")));
    EXPECT_EQ(voice.talkerNames.at(3), "Renamed");
    // Starting an id that already runs changes that loop in place, here its volume from 1 to 0.25,
    // so it needs no free room.
    EXPECT_TRUE(apply(loopStart(3, 1, 0.25f, std::string(1, '\0'))));
    EXPECT_EQ(loop(3)->volume, 0.25f);
    EXPECT_TRUE(log.has("The server named more than 256 talkers, talker 256 was left out"));
    EXPECT_TRUE(log.has("The server runs more than 4096 sound loops, loop 4096 was not started")) << log.dump();
    // A stopped loop makes room again.
    EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::soundLoop)), char(1)} + u32(3)));
    // Stopping loop 3 took the count from 4096 to 4095, so one new id fits, however high its
    // number.
    EXPECT_TRUE(apply(loopStart(5000, 1, 1, std::string(1, '\0'))));
    EXPECT_NE(loop(5000), nullptr);
}

} // namespace
} // namespace qvl::client

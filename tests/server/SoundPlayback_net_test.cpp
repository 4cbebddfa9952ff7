// What players receive from the sound, sky and decal globals, byte for byte, on which channel
// and with which ENet flags: golden bytes written by hand from the wire layouts.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "HandlerTestSupport.h"
#include "core/ProtocolIds.h"
#include "server/SoundPlayback.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

// Calls the sound, sky and decal globals, or the server functions behind them, and compares the
// packets Ann receives with bytes spelled out by hand. hex turns a list of ints into such bytes;
// with ints, values above 127 such as 0xFA can stand in the braces without a narrowing error. The
// fixture's next takes one packet of a type and checks its channel and flags, and expectNone
// checks that none comes. Packets are taken in the order sent, so an unexpected one also fails the
// comparison after it.
std::string hex(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

// These two flags form the mask in next, so a packet with neither or both fails, and other flag
// bits are ignored.
constexpr uint32_t reliable = ENET_PACKET_FLAG_RELIABLE;
constexpr uint32_t unsequenced = ENET_PACKET_FLAG_UNSEQUENCED;

class SoundPackets : public HandlerFixtureInFolder {
protected:
    // The sound and decal files have to exist before a test registers types that name them; a few
    // bytes of content are enough here.
    void SetUp() override {
        HandlerFixtureInFolder::SetUp();
        qvl::test::writeFile(game / "Assets/sound/beep.wav", "RIFF");
        qvl::test::writeFile(game / "Assets/decals/hole.txt", "material");
    }

    // The next packet of that type Ann receives: its bytes, after checking channel and flags.
    std::string next(unsigned char type, unsigned channel, uint32_t flags) {
        auto got = receive(ann, type);
        if (!got) {
            // ADD_FAILURE doesn't end the test, so the empty string returned here makes the
            // caller's comparison fail as well.
            ADD_FAILURE() << "no packet " << int(type) << "\n" << log.dump();
            return {};
        }
        EXPECT_EQ(got->channel, channel) << "packet " << int(type);
        EXPECT_EQ(got->flags & (reliable | unsequenced), flags) << "packet " << int(type);
        return got->bytes;
    }
    // Nothing of that type arrives for a while.
    void expectNone(unsigned char type) { EXPECT_FALSE(receive(ann, type, std::chrono::milliseconds(150))); }
};

// The 4 counts the letters of beep and char(21) those of the path. The last four bytes are the
// little-endian float 500 (0x43FA0000), the distance kept for the 1000 that the script asks for.
std::string const beepType = qvl::test::message(ServerPacketId::addSoundType, hex({0, 0, 0, 4})) + "beep" + char(21) +
                             "Assets/sound/beep.wav" + hex({0, 0, 0xFA, 0x43});
// 1.0f is 0x3F800000, written low byte first.
std::string const one = hex({0, 0, 0x80, 0x3F});

TEST_F(SoundPackets, SoundTypesAndOneShots) {
    run("newSoundType('beep', 'Assets/sound/beep.wav', false, 1000) newSoundType('low', 'Assets/sound/beep.wav', true, 0)");
    EXPECT_EQ(next(wireId(ServerPacketId::addSoundType), 0, reliable), beepType);
    ASSERT_EQ(pd.registeredSounds.size(), 2u);
    // The requested 1000 is kept as 500 and the requested 0 as 1.
    EXPECT_EQ(pd.registeredSounds[0].fullVolumeDistance, 500.0f);
    EXPECT_EQ(pd.registeredSounds[1].fullVolumeDistance, 1.0f);

    // Three numbers are a position, so pitch and volume both default to 1. The byte 1 after them
    // says that a position follows, here 1, 2 and 3 as floats.
    run("playSound('beep', 1, 2, 3)");
    EXPECT_EQ(next(wireId(ServerPacketId::oneShotSound), 4, unsequenced),
              qvl::test::message(ServerPacketId::oneShotSound, hex({0, 0})) + one + one + char(1) + one +
                  hex({0, 0, 0, 0x40, 0, 0, 0x40, 0x40}));
    // Two numbers are pitch and volume instead: the volume of 2 is cut to 1, and the byte 0 says
    // that no position follows.
    run("playSound('beep', 1, 2)");
    EXPECT_EQ(next(wireId(ServerPacketId::oneShotSound), 4, unsequenced),
              qvl::test::message(ServerPacketId::oneShotSound, hex({0, 0})) + one + one + char(0));

    struct Case {
        char const* call;
        std::string pitch, volume;
    } const cases[] = {
        {"playSound('beep', 0, 1)", hex({0xCD, 0xCC, 0x4C, 0x3D}), one},
        {"playSound('beep', 50, 1)", hex({0, 0, 0x20, 0x41}), one},
        {"playSound('beep', 1, -1)", one, hex({0, 0, 0, 0})},
    };
    // Pitch is held between 0.05 (0x3D4CCCCD) and 10 (0x41200000), and a negative volume becomes
    // 0.
    for (Case const& c : cases) {
        run(c.call);
        EXPECT_EQ(next(wireId(ServerPacketId::oneShotSound), 4, unsequenced),
                  qvl::test::message(ServerPacketId::oneShotSound, hex({0, 0})) + c.pitch + c.volume + char(0))
            << c.call;
    }

    // Refused: nothing is sent.
    log.clear();
    // A single number is neither a position nor a pitch with its volume, so the call is refused.
    run("playSound('beep', 1)");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Expected playSound(name[, x, y, z][, pitch, volume])"});
    expectNone(wireId(ServerPacketId::oneShotSound));

    // From server code a pitch that is not a number becomes
    // 1, a position that is not one plays nothing.
    playSoundAt(&pd, "beep", {0, 0, 0}, std::nanf(""), 1);
    EXPECT_EQ(next(wireId(ServerPacketId::oneShotSound), 4, unsequenced),
              qvl::test::message(ServerPacketId::oneShotSound, hex({0, 0})) + one + one + char(1) +
                  std::string(12, '\0'));
    log.clear();
    playSoundAt(&pd, "beep", {std::nanf(""), 0, 0}, 1, 1);
    expectNone(wireId(ServerPacketId::oneShotSound));
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
}

TEST_F(SoundPackets, LoopsStartStopAndChangePitch) {
    run("newSoundType('beep', 'Assets/sound/beep.wav')");
    drain();
    // The bytes are 0 for a start, the loop's id in four bytes, low byte first, and two zero
    // bytes; pitch, volume and a 0 for no position follow. Stops begin with 1 and pitch changes
    // with 2, each with the same four-byte id.
    auto start = [](int id, std::string const& volume) {
        return qvl::test::message(ServerPacketId::soundLoop, hex({0, id, 0, 0, 0, 0, 0})) + one + volume + char(0);
    };
    EXPECT_EQ(results("startSoundLoop('beep'), startSoundLoop('beep')"), "0,1");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable), start(0, one));
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable), start(1, one));

    // A stopped id is never given again; stopping it again, or an unknown id, sends nothing.
    run("stopSoundLoop(0)");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable),
              qvl::test::message(ServerPacketId::soundLoop, hex({1, 0, 0, 0, 0})));
    run("stopSoundLoop(0) stopSoundLoop(77)");
    // The next packet has to be the start of loop 2: had either stop above sent anything, that
    // would arrive first and fail the comparison.
    EXPECT_EQ(results("startSoundLoop('beep')"), "2");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable), start(2, one));

    // The pitch is sent only when it changes, made valid first.
    run("setSoundLoopPitch(1, 1)");
    // The pitch of 20 is cut to 10. Its packet is the next to arrive, which shows that setting the
    // pitch to the 1 it already had sent nothing.
    run("setSoundLoopPitch(1, 20)");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable),
              qvl::test::message(ServerPacketId::soundLoop, hex({2, 1, 0, 0, 0, 0, 0, 0x20, 0x41})));
    run("setSoundLoopPitch(1, 0/0)");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable),
              qvl::test::message(ServerPacketId::soundLoop, hex({2, 1, 0, 0, 0})) + one);
    // Index 0 holds loop 1, because stopping loop 0 removed it from the list; an id is not an
    // index here.
    EXPECT_EQ(pd.activeSoundLoops[0].pitch, 1.0f);

    // Server code may loop louder than a script.
    int32_t id = -1;
    // The volume of 1.5 goes out whole (0x3FC00000), while the script's 1.5 below is cut to 1.
    ASSERT_TRUE(startSoundLoopAt(&pd, "beep", {0, 0, 0}, 1, 1.5f, id));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable),
              qvl::test::message(ServerPacketId::soundLoop, hex({0, 3, 0, 0, 0, 0, 0})) + one +
                  hex({0, 0, 0xC0, 0x3F}) + char(1) + std::string(12, '\0'));
    run("startSoundLoop('beep', 1, 1.5)");
    EXPECT_EQ(next(wireId(ServerPacketId::soundLoop), 2, reliable), start(4, one));
    expectNone(wireId(ServerPacketId::soundLoop));
}

TEST_F(SoundPackets, AudioEffectAndSkybox) {
    struct Case {
        char const* preset;
        char const* stored;
        char const* error;
    } const cases[] = {
        {"CAVE", "cave", ""},
        {"default", "none", ""},
        {"Auto", "auto", ""},
        {"Cavern", "auto", "Unknown audio effect Cavern, see LuaAPI.md for the list"},
    };
    // The order matters: the refused Cavern has to leave the "auto" that the case before it
    // stored.
    for (Case const& c : cases) {
        log.clear();
        run(std::string("setAudioEffect('") + c.preset + "')");
        EXPECT_EQ(pd.audioEffect, c.stored) << c.preset;
        if (*c.error) {
            EXPECT_EQ(log.errors(), std::vector<std::string>{c.error});
            expectNone(wireId(ServerPacketId::audioEffect));
        } else {
            // The stored name is what goes out, after its length, so 'default' arrives as "none".
            EXPECT_EQ(next(wireId(ServerPacketId::audioEffect), 2, reliable),
                      std::string(1, 0x16) + char(strlen(c.stored)) + c.stored)
                << c.preset;
        }
    }
    // No sky was set before, yet the call still sends a packet, with two zero lengths for day and
    // night.
    run("setSkybox()");
    EXPECT_EQ(next(wireId(ServerPacketId::skyboxPaths), 2, reliable),
              qvl::test::message(ServerPacketId::skyboxPaths, hex({0, 0})));
}

TEST_F(SoundPackets, DecalTypesAndDecals) {
    // Four types take the ids 0 to 3, so the decal below uses the last of them and the next type
    // added gets 4.
    run("for i = 1, 4 do addDecalType('t' .. i, 'Assets/decals/hole.txt') end");
    drain();
    run("addDecal(3, 10, 5, 3, 0, 0, 2, 2, nil, 0.5)");
    // After the type 3 come the position 10, 5, 3 and the direction, given as 0, 0, 2 and sent at
    // length 1 as 0, 0, 1. Then follow 2 and 0.5, and with nil as the ninth argument the packet
    // closes on four 0xFF bytes.
    EXPECT_EQ(next(wireId(ServerPacketId::decalUpdate), 1, reliable),
              qvl::test::message(ServerPacketId::decalUpdate,
                                 hex({1,    0, 1,    1,    0,    3, 0, 0, 0,    0x20, 0x41, 0,    0,   0xA0, 0x40,
                                      0,    0, 0x40, 0x40, 0,    0, 0, 0, 0,    0,    0,    0,    0,   0,    0x80,
                                      0x3F, 0, 0,    0,    0x40, 0, 0, 0, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF})));
    run("addDecalType('hole', 'Assets/decals/hole.txt')");
    // Same packet type as a placed decal, but the first byte is 0 instead of 1 and it travels on
    // channel 0 instead of 1. The id 4 takes two bytes; the next 4 and the 22 are the lengths of
    // name and path.
    EXPECT_EQ(next(wireId(ServerPacketId::decalUpdate), 0, reliable),
              qvl::test::message(ServerPacketId::decalUpdate, hex({0, 4, 0, 4})) + "hole" + char(22) +
                  "Assets/decals/hole.txt");
}

} // namespace
} // namespace qvl::server::test

// Voice through bots on a server loop in process: who hears a frame, the speaker's name told
// once before its first frame, the talking events, dropped requests, and talkers that fall
// quiet on the server's clock.
#include <gtest/gtest.h>

#include "core/ProtocolIds.h"
#include "lua/DynamicScriptSupport.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "simulation/SimClock.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;
using bot::BotEvent;

char const* const voiceRelayStartScript = R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
events = ''
muteOnStart = false
function onStart(client)
  events = events .. 'start;'
  if muteOnStart then client:setVoiceMuted(true) end
end
function onStop(client) events = events .. 'stop;' end
registerEventListener('ClientStartTalking', 'onStart')
registerEventListener('ClientStopTalking', 'onStop')
)";

constexpr unsigned voiceChannel = 5;

class VoiceRelay : public DynamicScripts {
protected:
    // Ann speaks; Bob and Cat listen from the camera positions given.
    void joinThree(glm::vec3 bob, glm::vec3 cat) {
        ann = &joinBot("Ann");
        this->bob = &joinBot("Bob");
        this->cat = &joinBot("Cat");
        auto& clients = loop->data().clients;
        ASSERT_EQ(clients.size(), 3u);
        // Everything 100 units up, clear of the ground, which would push a body resting in it.
        glm::vec3 const lift{0, 100, 0};
        glm::vec3 const cameras[3] = {lift, bob + lift, cat + lift};
        for (size_t index = 0; index < 3; index++) {
            // Each walks a body (the tick ends a controller whose body is gone): Ann's at her
            // camera locates her as a speaker; the listeners' lie far below, since a listener
            // hears from its camera.
            std::string const name = "body" + std::to_string(index);
            std::string const where = index == 0 ? "0, 100, 0" : std::to_string(index * 10) + ", -500, 0";
            run(name + " = createDynamic(cube, " + where + ") " + name + ":setGravity(0, 0, 0)");
            simulation::PlayerController controller;
            controller.target = dynamicNamed(name);
            controller.cameraPosition = cameras[index];
            clients[index]->controllers = {controller};
        }
        annId = clients[0]->client->netId;
    }
    // Waits until Bob holds `count` frames.
    bool bobHears(size_t count) {
        return Bot::waitUntil(
            [&] { return bob->received(wireId(ServerPacketId::voiceFrameFromServer)).size() >= count; });
    }
    static std::string frameBytes(BotEvent const& frame, size_t from) { return frame.bytes.substr(from); }

    Bot* ann = nullptr;
    Bot* bob = nullptr;
    Bot* cat = nullptr;
    uint32_t annId = 0;
};

TEST_F(VoiceRelay, ListenersInRangeHearTheNameOnceThenEveryFrame) {
    startWith(voiceRelayStartScript);
    joinThree({128, 0, 0}, {128.1f, 0, 0});
    ann->voice(0, 1, "abc");
    ann->voice(0, 2, "de");
    ann->voice(1, 3, "");
    ASSERT_TRUE(bobHears(3)) << bob->dump();
    Bot::pumpFor(std::chrono::milliseconds(100));

    std::vector<BotEvent> names = bob->received(wireId(ServerPacketId::voiceStatus));
    ASSERT_EQ(names.size(), 1u) << bob->dump();
    EXPECT_EQ(names[0].channel, 2u);
    EXPECT_EQ(names[0].u8(1), 1);
    EXPECT_EQ(names[0].u32(2), annId);
    EXPECT_EQ(names[0].shortString(6), "Ann");
    ASSERT_TRUE(bob->waitFor(wireId(ServerPacketId::voiceStatus)));
    ASSERT_TRUE(bob->waitFor(wireId(ServerPacketId::voiceFrameFromServer))); // after the name

    std::vector<BotEvent> frames = bob->received(wireId(ServerPacketId::voiceFrameFromServer));
    ASSERT_EQ(frames.size(), 3u);
    BotEvent const& first = frames[0];
    EXPECT_EQ(first.channel, voiceChannel);
    EXPECT_EQ(first.size(), 13u + 3u);
    EXPECT_EQ(first.u32(1), annId);
    EXPECT_EQ(first.u8(5), 0);
    EXPECT_EQ(first.u16(6), 1);
    EXPECT_EQ(first.u8(8), 2); // on the speaker's body
    EXPECT_EQ(first.u32(9), dynamicNamed("body0")->getID());
    EXPECT_EQ(frameBytes(first, 13), "abc");
    EXPECT_EQ(frameBytes(frames[1], 13), "de");
    EXPECT_EQ(frames[2].u8(5), 1);
    EXPECT_EQ(frames[2].size(), 13u);

    EXPECT_TRUE(ann->received(wireId(ServerPacketId::voiceFrameFromServer)).empty()) << "the speaker hears itself";
    EXPECT_TRUE(ann->received(wireId(ServerPacketId::voiceStatus)).empty());
    EXPECT_TRUE(cat->received(wireId(ServerPacketId::voiceFrameFromServer)).empty()) << "128.1 units away";
    EXPECT_TRUE(cat->received(wireId(ServerPacketId::voiceStatus)).empty());
    EXPECT_EQ(results("events"), "start;stop;");
}

// Requests of 3 and 405 bytes are dropped whole (no event either); 4 bytes is an empty frame.
// A speaker with a body is located on it.
TEST_F(VoiceRelay, WrongLengthsAreDroppedAndABodyLocatesTheSpeaker) {
    startWith(voiceRelayStartScript);
    joinThree({0, 100, 0}, {500, 0, 0});
    run("body = createDynamic(cube, 0, 110, 0) body:setGravity(0, 0, 0)");
    auto body = dynamicNamed("body");
    loop->data().clients[0]->controllers.front().target = body;

    ann->sendRaw(std::string{char(wireId(RequestId::voiceFrame)), 0, 0}, voiceChannel);
    ann->sendRaw(std::string{char(wireId(RequestId::voiceFrame)), 0, 4, 0} + std::string(401, 'x'), voiceChannel);
    ann->sendRaw(std::string{char(wireId(RequestId::voiceFrame)), 0, 5, 0}, voiceChannel);
    ann->sendRaw(std::string{char(wireId(RequestId::voiceFrame)), 0, 6, 0} + std::string(400, 'y'), voiceChannel);
    ASSERT_TRUE(bobHears(2)) << bob->dump();
    Bot::pumpFor(std::chrono::milliseconds(100));
    std::vector<BotEvent> frames = bob->received(wireId(ServerPacketId::voiceFrameFromServer));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].u16(6), 5);
    EXPECT_EQ(frames[0].size(), 13u);
    EXPECT_EQ(frames[0].u8(8), 2);
    EXPECT_EQ(frames[0].u32(9), body->getID());
    EXPECT_EQ(frames[1].u16(6), 6);
    EXPECT_EQ(frameBytes(frames[1], 13), std::string(400, 'y'));
    EXPECT_EQ(results("events"), "start;");
}

// A listener that mutes the speaker as it starts talking stops that frame and every later one
// until it is unmuted.
TEST_F(VoiceRelay, AMutedSpeakerReachesNobody) {
    startWith(voiceRelayStartScript);
    joinThree({10, 0, 0}, {20, 0, 0});
    run("muteOnStart = true");
    ann->voice(0, 1, "a");
    ASSERT_TRUE(Bot::waitUntil([&] { return results("events") == "start;"; }));
    ann->voice(1, 2, "b");
    ann->waitForDelivery();
    Bot::pumpFor(std::chrono::milliseconds(100));
    run("muteOnStart = false getClientIdx(0):setVoiceMuted(false)");
    ann->voice(0, 3, "c");
    ASSERT_TRUE(bobHears(1)) << bob->dump();
    EXPECT_EQ(bob->received(wireId(ServerPacketId::voiceFrameFromServer)).front().u16(6), 3);
    EXPECT_EQ(results("events"), "start;");
}

// A voice range of 0 (setVoiceRange with a negative number) relays no frame to anyone, however
// close; a range set back lets the next frame through.
TEST_F(VoiceRelay, ARangeOfZeroRelaysNothing) {
    startWith(voiceRelayStartScript);
    joinThree({0.5f, 0, 0}, {1, 0, 0});
    run("setVoiceRange(-5)");
    ann->voice(0, 1, "a");
    ann->voice(1, 2, "b");
    ann->waitForDelivery();
    Bot::pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(bob->received(wireId(ServerPacketId::voiceFrameFromServer)).empty()) << bob->dump();
    EXPECT_TRUE(cat->received(wireId(ServerPacketId::voiceFrameFromServer)).empty()) << cat->dump();
    run("setVoiceRange(128)");
    ann->voice(0, 3, "c");
    ASSERT_TRUE(bobHears(1)) << bob->dump();
    EXPECT_EQ(bob->received(wireId(ServerPacketId::voiceFrameFromServer)).front().u16(6), 3);
}

// With the clock in the test's hand: the first tick 500 ms after the last frame ends the talk,
// once.
TEST_F(VoiceRelay, ATalkerWhoStopsSendingIsQuietAfter500Ms) {
    double now = 10000;
    simulation::ScopedSimulationClock clock([&] { return now; });
    startWith(voiceRelayStartScript);
    joinThree({10, 0, 0}, {20, 0, 0});
    ann->voice(0, 1, "a");
    ASSERT_TRUE(bobHears(1));
    EXPECT_EQ(results("events"), "start;");
    now += 499;
    tick();
    EXPECT_EQ(results("events"), "start;");
    now += 1;
    tick();
    EXPECT_EQ(results("events"), "start;stop;");
    now += 5000;
    tick();
    tick();
    EXPECT_EQ(results("events"), "start;stop;");
    EXPECT_FALSE(loop->data().clients[0]->talking);
}

} // namespace
} // namespace qvl::lua::test

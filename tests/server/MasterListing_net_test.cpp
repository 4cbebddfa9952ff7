// A listed server in this process against the stand-in master server, with the server's clock in
// the test's hands: when heartbeats go out, what they carry, the picture of the build, and the
// player whose verification never comes back.
#include <gtest/gtest.h>

#include "Bot.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "core/Crypto.h"
#include "core/Json.h"
#include "core/ProtocolIds.h"
#include "network/Server.h"
#include "saves/TopDownPicture.h"
#include "server/ClientData.h"
#include "server/LoopServerTestSupport.h"
#include "simulation/SimClock.h"
#include "support/Messages.h"
#include "support/StandInMasterServer.h"
#include "tools/PlayerAppearance.h"

namespace qvl::server::test {
namespace {

using Answer = qvl::test::StandInMasterServer::Answer;
constexpr auto json = &qvl::test::StandInMasterServer::json;
using MasterRequest = qvl::test::StandInMasterServer::Request;

constexpr char const* heartbeatPath = "/api/v1/servers/heartbeat";

class MasterListing : public LoopServerFixture {
protected:
    // A listed server with a hosting key, built for a client (so nothing asks at the console).
    void startListed(bool allowGuests = true) {
        start("-- listed\n", false, true, [&](SettingManager& changed) {
            changed.addString("network/masterserver", master.baseUrl(), true, "Master Server");
            changed.addString("hosting/hostingkey", "hk-1", true, "Hosting Key");
            changed.addBool("hosting/allowguests", allowGuests, true, "Allow Guests");
        });
        ASSERT_TRUE(loop && loop->started()) << log.dump();
    }
    std::vector<MasterRequest> requestsTo(std::string const& target) const {
        std::vector<MasterRequest> found;
        for (auto const& request : master.requests())
            if (request.target == target)
                found.push_back(request);
        return found;
    }
    // Ticks until the stand-in holds `count` requests to `target`.
    bool tickUntilRequests(std::string const& target, size_t count) {
        return tickUntil([&] { return requestsTo(target).size() >= count; });
    }
    static JsonValue parsed(std::string const& body) {
        JsonValue root;
        std::string problem;
        EXPECT_TRUE(parseJson(body, root, problem)) << problem << "\n" << body;
        return root;
    }

    qvl::test::StandInMasterServer master;
    double now = 5000000.0; // the server's clock, moved by the test alone
    simulation::ScopedSimulationClock clock{[this] { return now; }};
};

// The first heartbeat goes out in the first tick; the next only 60000 ms after it, or at once when
// a rename asks for one. The identity of the answer is logged once. A build gets its picture's hash
// into the next heartbeat, and the picture is uploaded when the master server asks for it.
TEST_F(MasterListing, HeartbeatsTheirAnswersAndThePicture) {
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1","thumbnail_wanted":true})"));
    master.on("PUT", "/api/v1/servers/thumbnail", json(200, "{}"));
    startListed();
    ASSERT_FALSE(HasFailure());

    tick();
    ASSERT_TRUE(master.waitForRequests(1));
    auto first = requestsTo(heartbeatPath);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].header("authorization"), "Bearer hk-1");
    JsonValue beat = parsed(first[0].body);
    EXPECT_EQ(beat.get("port").number, loop->port());
    EXPECT_EQ(beat.get("name").asString(), "Quorvale Server");
    EXPECT_EQ(beat.get("game_version").number, 66);
    EXPECT_EQ(beat.get("player_names").kind, JsonValue::Array);
    EXPECT_TRUE(beat.get("player_names").items.empty());
    EXPECT_EQ(beat.get("thumbnail_sha256").kind, JsonValue::Null);

    ASSERT_TRUE(tickUntil([&] { return loop->endpoint()->identity == "srv-1"; })) << log.dump();
    EXPECT_EQ(log.count("Listed on the master server as srv-1"), 1);
    // Nothing to picture yet: the answer's wish for a picture sends nothing.
    settle();
    EXPECT_TRUE(requestsTo("/api/v1/servers/thumbnail").empty());

    now += 59999;
    settle();
    EXPECT_EQ(requestsTo(heartbeatPath).size(), 1u);

    loop->data().bricks->add(qvl::test::makeBrick(0, 0, 0, 4, 3, 2));
    now += 1;
    ASSERT_TRUE(tickUntilRequests(heartbeatPath, 2));
    JsonValue second = parsed(requestsTo(heartbeatPath)[1].body);
    ASSERT_EQ(second.get("thumbnail_sha256").kind, JsonValue::String);
    // The same identity again logs nothing; the wished-for
    // picture goes up, and its hash is the one sent.
    ASSERT_TRUE(tickUntilRequests("/api/v1/servers/thumbnail", 1));
    auto upload = requestsTo("/api/v1/servers/thumbnail")[0];
    EXPECT_EQ(upload.method, "PUT");
    EXPECT_EQ(upload.header("content-type"), "image/jpeg");
    EXPECT_EQ(sha256Hex(upload.body), second.get("thumbnail_sha256").asString());
    EXPECT_EQ(log.count("Listed on the master server as srv-1"), 1);

    loop->data().heartbeatDue = true;
    ASSERT_TRUE(tickUntilRequests(heartbeatPath, 3));
}

// A build too big to draw in one tick is drawn over several: each tick reads a slice, the
// heartbeat waits for the picture, and the picture is the one drawn at once.
TEST_F(MasterListing, ABigBuildsPictureIsDrawnOverTicksBeforeItsHeartbeat) {
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    startListed();
    ASSERT_FALSE(HasFailure());
    auto& bricks = *loop->data().bricks;
    for (int i = 0; i < 40000; i++) {
        auto brick = qvl::test::makeBrick(i % 200, i / 4000, (i / 200) % 20, 1, 1, 1);
        brick.color = {uint8_t(i), uint8_t(i / 7), 200, 255};
        bricks.add(brick);
    }
    std::string const expected = sha256Hex(saves::drawBricksFromAbove(bricks));

    // 40,000 bricks read twice, 8,192 a tick: no heartbeat before the tenth tick.
    for (int i = 0; i < 9; i++)
        tick();
    std::this_thread::sleep_for(300ms); // a heartbeat sent too early would be in by now
    EXPECT_TRUE(requestsTo(heartbeatPath).empty());
    ASSERT_TRUE(tickUntilRequests(heartbeatPath, 1));
    JsonValue beat = parsed(requestsTo(heartbeatPath)[0].body);
    ASSERT_EQ(beat.get("thumbnail_sha256").kind, JsonValue::String);
    EXPECT_EQ(beat.get("thumbnail_sha256").asString(), expected);
}

// An identity longer than packet 51 can carry is refused with an error line: players would prove
// themselves for a cut name that the master server never matches.
TEST_F(MasterListing, AnIdentityTooLongForPlayersIsRefused) {
    std::string longName(256, 'x');
    master.on("POST", heartbeatPath, json(200, R"({"identity":")" + longName + R"("})"));
    startListed();
    ASSERT_FALSE(HasFailure());
    tick();
    ASSERT_TRUE(tickUntil([&] { return log.contains("more than players can be shown"); })) << log.dump();
    EXPECT_EQ(log.count("The master server named this server with an identity of 256 bytes, more than players "
                        "can be shown; keeping none"),
              1);
    EXPECT_NE(loop->endpoint()->identity, longName);
    EXPECT_FALSE(log.contains("Listed on the master server as"));
}

// A player who presents an account waits for the master server; with no answer, the player is let
// go with [1][5] and 1002 once more than 19999 ms have passed, not before.
TEST_F(MasterListing, UnansweredVerificationLetsThePlayerGo) {
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    Answer never;
    never.mode = Answer::Mode::silent;
    master.on("POST", "/api/v1/auth/verify-player", never);
    startListed();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(tickUntil([&] { return loop->endpoint()->identity == "srv-1"; })) << log.dump();

    Player& ann = connect();
    bot::JoinAccount account{7, 3, 1700000000, std::string(64, 'a')};
    ann.send(bot::joinRequest("Ann", "", account), network::PacketChannel::handshake);
    ASSERT_TRUE(tickUntilRequests("/api/v1/auth/verify-player", 1));
    EXPECT_TRUE(log.has("Asking the master server who 127.0.0.1 is")) << log.dump();

    now += 19999;
    settle();
    EXPECT_EQ(ann.find(wireId(ServerPacketId::acceptConnection)), nullptr);
    EXPECT_EQ(ann.disconnectCode, 0);

    now += 1;
    ASSERT_TRUE(tickUntil([&] { return ann.disconnectCode != 0; })) << log.dump();
    EXPECT_EQ(ann.disconnectCode, 1002);
    ASSERT_NE(ann.find(wireId(ServerPacketId::acceptConnection)), nullptr);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::acceptConnection))->bytes,
              qvl::test::message(ServerPacketId::acceptConnection, "\x05"));
    EXPECT_EQ(log.count("The master server never answered about 127.0.0.1, letting them go"), 1) << log.dump();
    EXPECT_TRUE(loop->data().clients.empty());
}

// Once listed, a server that allows no guests refuses a player without an account with [1][6].
TEST_F(MasterListing, WithoutGuestsAPlayerWithoutAnAccountIsRefused) {
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    startListed(false);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(tickUntil([&] { return loop->endpoint()->identity == "srv-1"; })) << log.dump();

    Player& ann = connect();
    ann.send(bot::joinRequest("Ann"), network::PacketChannel::handshake);
    ASSERT_TRUE(tickUntil([&] { return ann.disconnectCode != 0; })) << log.dump();
    EXPECT_EQ(ann.disconnectCode, 1002);
    ASSERT_NE(ann.find(wireId(ServerPacketId::acceptConnection)), nullptr);
    EXPECT_EQ(ann.find(wireId(ServerPacketId::acceptConnection))->bytes,
              qvl::test::message(ServerPacketId::acceptConnection, "\x06"));
    EXPECT_TRUE(log.has("Client 127.0.0.1 isn't logged in, and guests aren't allowed here, kicking.")) << log.dump();
    EXPECT_TRUE(requestsTo("/api/v1/auth/verify-player").empty());
}

// Appearance and paint choices that come while the master server is asked about the player are
// kept, the later of a kind replacing the earlier, and applied when the player is accepted.
TEST_F(MasterListing, ChoicesMadeWhileVerifyingAreAppliedAtAcceptance) {
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    master.on("POST", "/api/v1/auth/verify-player", json(200, R"({"user_id":7,"username":"Ann"})"));
    startListed();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(tickUntil([&] { return loop->endpoint()->identity == "srv-1"; })) << log.dump();

    Player& ann = connect();
    tools::PlayerAppearance first, second;
    first.face = "first";
    second.face = "second";
    second.partColors = {{"Head", {1, 0, 0}}};
    ann.send(bot::joinRequest("Ann", "", bot::JoinAccount{7, 3, 1700000000, std::string(64, 'a')}),
             network::PacketChannel::handshake);
    ann.send(tools::writeAppearanceChoice(first), network::PacketChannel::handshake);
    ann.send(tools::writeAppearanceChoice(second), network::PacketChannel::handshake);
    ann.send(bot::paintChoiceRequest(1, 2, 3, 4, 5), network::PacketChannel::handshake);
    ann.send(bot::paintChoiceRequest(200, 100, 50, 25, 9), network::PacketChannel::handshake);
    ASSERT_TRUE(tickUntil([&] { return !loop->data().clients.empty(); })) << log.dump();
    EXPECT_TRUE(log.has("Asking the master server who 127.0.0.1 is")) << log.dump();
    auto const& player = *loop->data().clients[0];
    EXPECT_EQ(player.appearance.face, "second");
    ASSERT_EQ(player.appearance.partColors.size(), 1u);
    EXPECT_EQ(player.appearance.partColors[0].first, "head");
    EXPECT_EQ(player.paintColor, (std::array<uint8_t, 4>{200, 100, 50, 25}));
    EXPECT_EQ(player.paintMaterial, 9);
    EXPECT_TRUE(player.client->earlyRequests.empty());
    leave(ann); // rather than wait out the goodbye of a server that is gone
}

} // namespace
} // namespace qvl::server::test

#pragma once

// What the end-to-end tests of the dedicated server share: a running server started through the
// harness, bots that join it, and readers of the packets they look at.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bot.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"
#include "support/DedicatedServer.h"
#include "support/Messages.h"
#include "tools/WrenchRecord.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::e2e {

using namespace std::chrono_literals;

// A type registered at start and a body made for every joining player.
constexpr char const* boxScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
function makeBody(client)
    createDynamic(box, 0, 10, 0)
    info("Made a body for " .. client.id)
    return client
end
registerEventListener("ClientJoin", "makeBody")
)";

// Every player gets a body 10 studs from the origin, out of the way, under its control, and a
// camera fixed 20 units above the origin looking straight down; "Placed NAME" is logged.
constexpr char const* placedPlayerScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
function place(client)
    local body = createDynamic(box, 10, 1, 0)
    client:setDefaultController(body)
    client:giveControl(body)
    client:staticCamera(0, 20, 0, 0, -1, 0)
    info("Placed " .. client:getName())
    return client
end
registerEventListener("ClientJoin", "place")
)";

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

// One entry of a player list (packet 47).
struct ListedPlayer {
    uint32_t netId = 0;
    std::string name;
};

// The players a packet 47 lists, in order; a packet that does not read to its end fails the test.
inline std::vector<ListedPlayer> listedPlayers(std::string const& packet) {
    std::vector<ListedPlayer> players;
    ByteReader reader(packet);
    reader.skip(1);
    unsigned count = reader.readU8();
    for (unsigned entry = 0; entry < count && reader.ok(); entry++) {
        ListedPlayer player;
        player.netId = reader.readU32();
        reader.skip(1 + 2 + 4); // admin flag, ping, seconds joined
        player.name = reader.readShortString();
        reader.readShortString(); // score text
        players.push_back(player);
    }
    EXPECT_TRUE(reader.ok() && reader.atEnd()) << bot::toHex(packet);
    return players;
}

inline std::vector<std::string> listedNames(std::string const& packet) {
    std::vector<std::string> names;
    for (ListedPlayer const& player : listedPlayers(packet))
        names.push_back(player.name);
    return names;
}

// A packet 47 listing exactly these names, for Bot::waitFor.
inline bot::Bot::Predicate listing(std::vector<std::string> names) {
    return [names = std::move(names)](bot::BotEvent const& event) { return listedNames(event.bytes) == names; };
}

// A chat line (packet 6) with exactly this text, for Bot::waitFor.
inline bot::Bot::Predicate chatLine(std::string text) {
    return [text = std::move(text)](bot::BotEvent const& event) { return event.shortString(1) == text; };
}

// A chat line (packet 6) whose text holds `text`, for Bot::waitFor.
inline bot::Bot::Predicate chatContaining(std::string text) {
    return [text = std::move(text)](bot::BotEvent const& event) {
        return event.shortString(1).find(text) != std::string::npos;
    };
}

// Packet 6 as the server writes it.
inline std::string chatPacket(std::string const& text) {
    return qvl::test::message(ServerPacketId::chatMessage, bytes({static_cast<int>(text.size())})) + text;
}

// A started server, or a failed test with the server's log and output.
inline void expectRunning(test::DedicatedServer& server, test::ServerStart started) {
    ASSERT_EQ(started, test::ServerStart::running) << server.waitForEnd(5s).dump();
}

// A bot connected to the server and joined under `name`; the test fails when the join did not
// get as far as request 2.
inline std::unique_ptr<bot::Bot> joinedBot(test::DedicatedServer const& server, std::string const& name,
                                           bot::JoinOptions const& options = {}) {
    auto player = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    EXPECT_TRUE(player->connected()) << name;
    bot::JoinResult result = player->join(name, options);
    EXPECT_TRUE(result.loaded()) << name << " stopped at stage " << int(result.stage) << "\n" << player->dump();
    return player;
}

// The position of the body `id` in the bot's copy of the world; nullopt while it has none.
inline std::optional<btVector3> copiedPosition(bot::Bot const& player, uint32_t id) {
    auto const& dynamics = player.world().simulation().dynamics;
    if (!dynamics)
        return std::nullopt;
    for (auto const& object : dynamics->objects)
        if (object->getID() == id)
            return object->getPosition();
    return std::nullopt;
}

// The vehicle `id` in the bot's copy of the world; empty while it has none.
inline std::shared_ptr<vehicles::Vehicle> copiedVehicle(bot::Bot const& player, uint32_t id) {
    auto const& holder = player.world().simulation().vehicles;
    return holder ? holder->find(id) : nullptr;
}

// The longest tick (and highest mean) that `watcher`'s packets 13 from record position `from`
// on reported, in ms. A packet carries the previous window's longest tick, so a caller lets
// a second and more pass after what it measures.
inline float longestTick(bot::Bot const& watcher, size_t from) {
    float longest = 0;
    for (size_t i = from; i < watcher.record().size(); i++) {
        bot::BotEvent const& event = watcher.record()[i];
        if (event.kind == bot::BotEvent::Kind::received &&
            event.type() == wireId(ServerPacketId::serverPerformanceDetails) && event.size() >= 9)
            longest = std::max({longest, event.f32(1), event.f32(5)});
    }
    return longest;
}

// Nothing in the server's output or error log says a sanitizer found a fault.
inline void expectNoSanitizerReport(test::ServerEnd const& end) {
    for (char const* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: "})
        EXPECT_EQ(end.process.output.find(mark), std::string::npos) << mark << "\n" << end.dump();
}

// Request 14: the wrench used along the ray from `from` straight down.
inline std::string wrenchDown(glm::vec3 from) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::wrenchRequest));
    for (float value : {from.x, from.y, from.z, 0.0f, -1.0f, 0.0f})
        out.writeF32(value);
    return out.take();
}

// The wrench of `player` straight down from `from` onto a brick: its dialog comes back, its music
// is set to the sound type `music`, and it is sent back as a player's Apply would. False when no
// dialog came or it did not read.
inline bool setMusicByWrench(bot::Bot& player, glm::vec3 from, std::string const& music) {
    player.skipToEnd();
    player.sendRaw(wrenchDown(from), 2);
    auto dialog = player.waitFor(wireId(ServerPacketId::openWrenchDialog));
    if (!dialog)
        return false;
    tools::WrenchRecord record;
    ByteReader in(dialog->bytes);
    in.skip(1);
    if (record.read(in) != tools::WrenchRecord::Read::ok)
        return false;
    record.attachments.musicSound = music;
    ByteWriter submit;
    submit.writeU8(wireId(RequestId::wrenchSubmit));
    record.write(submit);
    player.sendRaw(submit.data(), 2);
    return true;
}

} // namespace qvl::server::e2e

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../lua/DynamicScriptSupport.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/RequestHandlers.h"
#include "server/SoundPlayback.h"
#include "simulation/SimClock.h"

namespace qvl::server::test {

// A server loop in process whose start script gives each joining player a body, with the sound
// types "UploadStart" and "ProcessComplete", and one bot Ann joined; the server's clock is the
// test's `nowMs`. Requests go straight to their handlers as the tick hands them over, and the
// answers are read back from the bot once a marker print sent after them arrived.
class FileTransfers : public lua::test::DynamicScripts {
protected:
    void SetUp() override {
        startWith(R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
newSoundType("UploadStart", "Assets/sound/brickbreak.wav")
newSoundType("ProcessComplete", "Assets/sound/brickbreak.wav")
function onJoin(client)
  body = createDynamic(figure, 0, 10, 0)
  client:setDefaultController(body)
  client:giveControl(body)
  return client
end
registerEventListener("ClientJoin", "onJoin")
)");
        bot = &joinBot("Ann");
        player = loop->data().clients.at(0).get();
        ASSERT_TRUE(bot::Bot::waitUntil([&] { return !player->controllers.empty(); })) << log.dump();
        uploadSound = findSoundType(&loop->data(), "UploadStart");
        completeSound = findSoundType(&loop->data(), "ProcessComplete");
    }

    // What the player was sent: prints as "text ms colour" (colour "white", "red" or "?"), and
    // the other packets whole.
    struct Answer {
        std::vector<std::string> prints;
        std::vector<std::string> pieces; // of the type asked for
    };
    // Hands the requests to `handler` and collects what came from the record's `from` (now when
    // not given) up to the marker.
    Answer handle(std::vector<std::string> const& requests, server::RequestHandler handler, unsigned pieceType,
                  std::optional<size_t> from = {}) {
        size_t before = from ? *from : bot->record().size();
        for (std::string const& request : requests) {
            ENetPacket* packet = enet_packet_create(request.data(), request.size(), ENET_PACKET_FLAG_RELIABLE);
            handler(player->client.get(), loop->endpoint(), packet, &loop->data());
            enet_packet_destroy(packet);
        }
        player->client->sendCenterPrint("marker", 1, 1, 1, 1);
        // This call's own marker, after everything the requests sent: an earlier call's marker
        // is in the record already, while this call's answers may still be on their way.
        EXPECT_TRUE(bot::Bot::waitUntil([&] {
            auto const& record = bot->record();
            for (size_t index = before; index < record.size(); index++) {
                auto const& event = record[index];
                if (event.kind == bot::BotEvent::Kind::received && !event.bytes.empty() &&
                    static_cast<unsigned char>(event.bytes[0]) == network::JoinedClient::centerPrintPacketType &&
                    event.bytes.ends_with("marker"))
                    return true;
            }
            return false;
        }));
        Answer answer;
        auto const& record = bot->record();
        for (size_t index = before; index < record.size(); index++) {
            auto const& event = record[index];
            if (event.kind != bot::BotEvent::Kind::received || event.bytes.empty())
                continue;
            auto type = static_cast<unsigned char>(event.bytes[0]);
            if (type == network::JoinedClient::centerPrintPacketType && !event.bytes.ends_with("marker")) {
                ByteReader in(event.bytes);
                in.readU8();
                uint32_t ms = in.readU32();
                float r = in.readF32(), g = in.readF32(), b = in.readF32();
                char const* colour = r == 1 && g == 1 && b == 1         ? "white"
                                     : r == 1 && g == 0.4f && b == 0.4f ? "red"
                                                                        : "?";
                answer.prints.push_back(in.readString(in.readU8()) + " " + std::to_string(ms) + " " + colour);
            } else if (type == pieceType) {
                answer.pieces.push_back(event.bytes);
            }
        }
        return answer;
    }
    // The sounds of that type in the whole record, after a short while for them to come.
    size_t soundsHeard(int index) {
        bot::Bot::pumpFor(std::chrono::milliseconds(100));
        size_t heard = 0;
        for (auto const& event : bot->received(wireId(ServerPacketId::oneShotSound))) {
            ByteReader in(std::string_view(event.bytes).substr(1));
            heard += in.readU16() == index && in.ok();
        }
        return heard;
    }

    double nowMs = 100000;
    simulation::ScopedSimulationClock clock{[this] { return nowMs; }};
    bot::Bot* bot = nullptr;
    ClientData* player = nullptr;
    int uploadSound = -1, completeSound = -1;
};

} // namespace qvl::server::test

// A player's own face, end to end: the real client, started with a picture in "Custom/faces/"
// chosen in its saved appearance, joins the real dedicated server running the default game; a bot
// in the same game sees the red torso, the relayed picture with its stock fallback and the body
// wearing it, and the picture's removal when the client quits (label e2e).
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "Bot.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

TEST(OwnImagesProcess, AClientsOwnFaceReachesAnotherPlayerAndGoesWhenItQuits) {
    QVL_REQUIRE_TESTDATA();
    // The server's own reading of the player model, from the game folder as the server reads it.
    int torso = -1, face = -1;
    {
        test::ScopedCurrentPath inGame(test::sourceDir() / "game");
        graphics::Model playerModel("Assets/vazovevuv/vazovevuv.txt", true, glm::vec3(1.0f));
        ASSERT_TRUE(playerModel.loaded);
        torso = playerModel.getShirtMeshIdx();
        face = playerModel.getFaceMeshIdx();
    }
    ASSERT_GE(torso, 0);
    ASSERT_GE(face, 0);

    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
    serverOptions.settings = {{"hosting/customdecals", true}};
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
    // Bob is there first, so what Ann's arrival changes reaches him as packets of their own.
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    bob->skipToEnd();

    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.files = {{"Custom/faces/photo_baseline_96x64.jpg",
                      test::readFile(test::testdataDir() / "media/photo_baseline_96x64.jpg")}};
    options.settings = {{"appearance/face", std::string("smile.png")},
                        {"appearance/customface", std::string("photo_baseline_96x64.jpg")},
                        {"appearance/colors/torso", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)}};
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    test::ClientProcess ann(options);
    // The client's start takes a while under software OpenGL: Bob is kept serviced meanwhile,
    // or the server would drop him for not answering.
    std::future<test::ClientStart> started = std::async(std::launch::async, [&] { return ann.start(); });
    while (started.wait_for(20ms) != std::future_status::ready)
        bot::Bot::pumpFor(20ms);
    ASSERT_EQ(started.get(), test::ClientStart::running) << ann.stop().dump();

    // Ann's torso made red, on her body.
    auto redTorso = bob->waitForAnywhere(
        wireId(ServerPacketId::meshAppearance),
        [&](bot::BotEvent const& event) {
            return event.size() == 2u + 4u + 1u + 16u && event.u8(6) == torso && event.f32(7) == 1.0f &&
                   event.f32(11) == 0.0f && event.f32(15) == 0.0f && event.f32(19) == 1.0f;
        },
        120s);
    ASSERT_TRUE(redTorso) << bob->dump() << ann.stop().dump() << server.stop().dump();

    // The picture, relayed as someone else's with the stock face standing in for it.
    auto image = bob->waitFor(
        wireId(ServerPacketId::customDecalUpdate), [](bot::BotEvent const& event) { return event.u8(1) == 1; }, 120s);
    ASSERT_TRUE(image) << bob->dump() << ann.stop().dump() << server.stop().dump();
    std::string const fallback = "smile.png";
    std::string const head =
        std::string{
            char(wireId(ServerPacketId::customDecalUpdate)), char(1), char(1), 0, 0, 0, 0, char(fallback.size())} +
        fallback + std::string{char(96), char(64)};
    ASSERT_GT(image->bytes.size(), head.size());
    EXPECT_EQ(image->bytes.substr(0, head.size()), head);
    std::string const packed = image->bytes.substr(head.size());
    std::string pixels(96 * 64 * 4 + 1, '\0');
    uLongf length = static_cast<uLongf>(pixels.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(pixels.data()), &length,
                         reinterpret_cast<Bytef const*>(packed.data()), static_cast<uLong>(packed.size())),
              Z_OK);
    EXPECT_EQ(length, 24576u);

    // Then her body wears it.
    std::string const wears = std::string{char(wireId(ServerPacketId::meshDecal))} + redTorso->bytes.substr(2, 4) +
                              char(face) + char(8) + "custom:1";
    auto worn = bob->waitFor(
        wireId(ServerPacketId::meshDecal), [&](bot::BotEvent const& event) { return event.bytes == wears; }, 120s);
    EXPECT_TRUE(worn) << bob->dump();

    // Quitting takes the picture away from everyone.
    test::ClientEnd end = ann.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
    auto removed = bob->waitFor(
        wireId(ServerPacketId::customDecalUpdate),
        [](bot::BotEvent const& event) {
            return event.bytes == std::string{char(wireId(ServerPacketId::customDecalUpdate)), 2, 1, 0, 0, 0};
        },
        60s);
    EXPECT_TRUE(removed) << bob->dump() << server.stop().dump();
}

} // namespace
} // namespace qvl

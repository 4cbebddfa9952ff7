// The real client with the real dedicated server: a world decal that a server script lays on the
// ground is drawn on the player's screen; and a join from a link that finds no server says why on
// the screen. Runs the real executables (label e2e).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// Screenshots a few times a second until `enough` holds for the share `measure` gives, or the
// deadline passes; the last share (-1 for none).
double watch(test::ClientProcess& client, std::string const& name,
             std::function<double(test::Screenshot const&)> const& measure, std::function<bool(double)> const& enough) {
    double share = -1;
    test::waitUntil(
        [&] {
            std::optional<test::Screenshot> shot = client.screenshot(name);
            if (!shot)
                return true; // the failure is reported already
            share = measure(*shot);
            return enough(share);
        },
        60s);
    return share;
}

TEST(WorldDecalsProcess, ADecalAServerScriptLaysIsDrawn) {
    // A flat magenta material, in both game folders: the server checks that it exists, the
    // client draws with it.
    std::string const material = "name\tmark\nalbedo\t1 0 1\nroughness\t1\nmetalness\t0\n";
    test::DedicatedServerOptions serverOptions;
    serverOptions.files["Add-ons/Decal_Test/mark.txt"] = material;
    // A joining player finishes loading once every object type has come: the server needs one.
    serverOptions.startScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 2, 1)
info("Mark is type " .. tostring(addDecalType("Mark", "Add-ons/Decal_Test/mark.txt")))
function lookAndMark(client)
    client:staticCamera(0, 9, -15, 0, -2, 15)
    addDecal("Mark", 0, 0, 0, 0, 1, 0, 8, nil, 0)
    info("Marked the ground for " .. client:getName())
    return client
end
registerEventListener("ClientJoin", "lookAndMark")
)";
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    ASSERT_TRUE(server.logHas("Mark is type 0"));

    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.files["Add-ons/Decal_Test/mark.txt"] = material;
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Marked the ground for Ann")) << client.stop().dump();

    // Below the chat window of the 640 by 360 screen, where
    // the camera puts the origin, turns magenta.
    auto magenta = [](test::Screenshot const& shot) {
        return shot.share(290, 266, 60, 20,
                          [](test::Rgb pixel) { return pixel[0] >= pixel[1] + 60 && pixel[2] >= pixel[1] + 60; });
    };
    double shown = watch(client, "decal", magenta, [](double share) { return share >= 0.8; });
    EXPECT_GE(shown, 0.8) << "see decal.png in " << client.testFolder();

    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

// Nothing answers at the link's port: the window the link opened shows the note in the middle of
// the screen instead of leaving it empty.
TEST(WorldDecalsProcess, AFailedJoinFromALinkSaysWhy) {
    test::ClientOptions options;
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(test::freeLoopbackPort())};
    options.allowedErrors = test::xvfbErrors;
    options.allowedErrors.push_back("Could not connect");
    // The join window's note is its last line: a 360-pixel screen cuts it off.
    options.screenWidth = 1280;
    options.screenHeight = 720;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("Could not connect")) << client.stop().dump();

    // The window's white text in the middle of the screen, which stays black without it.
    auto text = [](test::Screenshot const& shot) {
        return shot.share(200, 140, 240, 80,
                          [](test::Rgb pixel) { return pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200; });
    };
    double shown = watch(client, "failed-join", text, [](double share) { return share >= 0.01; });
    EXPECT_GE(shown, 0.01) << "see failed-join.png in " << client.testFolder();

    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl

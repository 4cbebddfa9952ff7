// The real client joined to the real dedicated server when the server is killed (SIGKILL, so
// nothing says goodbye): the player sees within seconds that the server does not answer, and the
// connection ends as lost soon after, rather than a dead world standing for most of a minute.
// Runs the real executables (label e2e).
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"
#include "ui/ServerSilenceNotice.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The share of the band across the top of the 640 by 360 screen, where the notice stands, in
// the notice's own dark red.
double noticeShare(test::Screenshot const& shot) {
    test::Rgb const banner{ui::ServerSilenceNotice::red, ui::ServerSilenceNotice::green, ui::ServerSilenceNotice::blue};
    return shot.share(260, 20, 120, 40, [&](test::Rgb pixel) { return test::near(pixel, banner, 6); });
}

TEST(ServerGone, AKilledServerIsShownAsNotAnsweringAndTheConnectionEnds) {
    test::DedicatedServer server;
    ASSERT_EQ(server.start(), test::ServerStart::running);
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Ann finished loading phase 1")) << client.stop().dump();
    // In game, with the server talking: no notice.
    std::optional<test::Screenshot> before = client.screenshot("answering");
    ASSERT_TRUE(before);
    EXPECT_LT(noticeShare(*before), 0.02) << "see answering.png in " << client.testFolder();

    ASSERT_TRUE(server.signal(SIGKILL));
    auto const killed = Clock::now();
    std::optional<Clock::duration> seenAfter;
    while (!seenAfter && Clock::now() - killed < 10s) {
        std::optional<test::Screenshot> shot = client.screenshot("not-answering");
        ASSERT_TRUE(shot);
        if (noticeShare(*shot) >= 0.1)
            seenAfter = Clock::now() - killed;
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(seenAfter) << "no notice on the screen; see not-answering.png in " << client.testFolder();
    EXPECT_LE(*seenAfter, 5s) << "the notice came "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(*seenAfter).count()
                              << " ms after the kill";
    EXPECT_TRUE(client.log().has("The server has not answered for "));

    ASSERT_TRUE(client.waitForLog("Lost connection with server! Code: 1000", 30s)) << client.stop().dump();
    auto const lostAfter = Clock::now() - killed;
    auto const ms = [](Clock::duration time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    };
    std::cout << "notice " << ms(*seenAfter) << " ms and end " << ms(lostAfter) << " ms after the kill\n";
    EXPECT_LE(lostAfter, 20s) << "the connection ended "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(lostAfter).count()
                              << " ms after the kill";
    // Back at the menu the notice is gone with the connection.
    double left = 1;
    for (auto const end = Clock::now() + 20s; left >= 0.02 && Clock::now() < end;) {
        std::optional<test::Screenshot> after = client.screenshot("menu");
        ASSERT_TRUE(after);
        left = noticeShare(*after);
        if (left >= 0.02)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(left, 0.02) << "see menu.png in " << client.testFolder();

    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl

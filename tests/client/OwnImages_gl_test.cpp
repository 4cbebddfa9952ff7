// The player's own face and shirt images going to a server that allows them, in the client's
// own process against a plain ENet host, with images made by other tools. Needs a display: run
// under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "client/Client.h"
#include "client/LoopClient.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "tools/AppearanceEditor.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// Runs a client inside the test process against a plain ENet host and checks which bytes the host
// gets for the chosen face and shirt images. A test picks files with choose(), then sent() or
// sentBy() empties the host's list, performs the action, serves the host and returns what arrived.
// The client remembers what it last sent for each slot, so every expectation depends on the calls
// made earlier in the same test. The connection made in SetUp has to be up before anything can be
// sent.
class OwnImages : public ::testing::Test {
protected:
    void SetUp() override {
        QVL_REQUIRE_TESTDATA();
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        for (char const* name : {"heightmap_129x129_gray8.png", "photo_baseline_96x64.jpg", "truncated_rgba_48x48.png"})
            for (char const* folder : {"Custom/faces", "Custom/shirts"}) {
                fs::create_directories(game->folder() / folder);
                fs::copy_file(test::testdataDir() / "media" / name, game->folder() / folder / name);
            }
        // The host has to be served while the client is constructed: an ENet connection is
        // completed only when both ends handle their packets, and the check below expects it to be
        // complete by then.
        server.whileServing([&] {
            game->members().client =
                std::make_unique<client::Client>("127.0.0.1", unsigned(server.port), 10000, nullptr);
        });
        ASSERT_TRUE(game->members().client->connected);
        // Sending depends on this permission; it is set straight in the store instead of by a
        // packet from the host.
        game->programData().customDecalStore->allowed = true;
    }
    // `game` is still null if SetUp stopped before creating it. Resetting a client that a test has
    // already dropped does no harm.
    void TearDown() override {
        if (game)
            server.whileServing([&] { game->members().client.reset(); }); // the goodbye is answered
    }
    // Changes only the settings; nothing goes out until a test calls sent() or sentBy().
    void choose(char const* face, char const* shirt) {
        game->settings()->addString("appearance/customface", face, true, "");
        game->settings()->addString("appearance/customshirt", shirt, true, "");
    }
    // What the host received from one call of `send`, after the client flushed it.
    std::vector<std::string> sent(void (LoopClient::*send)(SettingManager const&) = &LoopClient::sendCustomDecals) {
        // The member pointer lets the ordinary send and the resend after a new permission go
        // through the same steps.
        return sentBy([&] { (game->client().*send)(*game->settings()); });
    }
    std::vector<std::string> sentBy(std::function<void()> const& act) {
        // Requests left from an earlier call would otherwise be counted for this one.
        server.received.clear();
        act();
        // ENet only queues a packet until the host is flushed or serviced, and the client's own
        // loop isn't running here to do that.
        enet_host_flush(game->members().client->host.get());
        // Serves a fixed number of passes instead of stopping at the first request, so that one
        // too many has time to arrive too. The tests that expect no request rest on this.
        for (int pass = 0; pass < 40; pass++)
            server.service(5);
        std::vector<std::string> requests;
        for (auto const& received : server.received) {
            EXPECT_EQ(received.channel, 2u);
            requests.push_back(received.bytes);
        }
        return requests;
    }
    // A clearing request is an upload of size 0 by 0: the request id, the slot (0 face, 1 shirt),
    // width and height, with no pixel data after them.
    static std::string cleared(int slot) {
        return std::string{char(wireId(RequestId::customDecalUpload)), char(slot), char(0), char(0)};
    }

    // Members are destroyed in reverse order, so the log capture outlives the game and the host.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    test::PlainHost server;
};

TEST_F(OwnImages, ImagesAreScaledPackedAndSentOnlyWhenTheyChange) {
    choose("heightmap_129x129_gray8.png", "");
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    std::string const& face = requests[0];
    ASSERT_GE(face.size(), 5u);
    // The 129 by 129 source arrives as 128 by 128, while the 96 by 64 photo further down keeps its
    // size.
    EXPECT_EQ(face.substr(0, 4),
              (std::string{char(wireId(RequestId::customDecalUpload)), char(0), char(128), char(128)}));
    // 128 * 128 pixels of 4 bytes make 65536. The spare byte lets data that is one byte too long
    // show up in `length`.
    std::vector<unsigned char> pixels(65536 + 1);
    // uncompress reads this as the buffer's capacity and overwrites it with the unpacked size.
    uLongf length = pixels.size();
    ASSERT_EQ(uncompress(pixels.data(), &length, reinterpret_cast<Bytef const*>(face.data() + 4), face.size() - 4),
              Z_OK);
    EXPECT_EQ(length, 65536u);
    EXPECT_EQ(pixels[3], 255); // grey as opaque RGBA

    EXPECT_TRUE(sent().empty()); // saved again unchanged

    choose("photo_baseline_96x64.jpg", "photo_baseline_96x64.jpg");
    requests = sent();
    ASSERT_EQ(requests.size(), 2u); // face first
    EXPECT_EQ(requests[0].substr(0, 4),
              (std::string{char(wireId(RequestId::customDecalUpload)), char(0), char(96), char(64)}));
    EXPECT_EQ(requests[1].substr(0, 4),
              (std::string{char(wireId(RequestId::customDecalUpload)), char(1), char(96), char(64)}));

    // The face is unchanged, so only the shirt's slot is sent, as a clear. The clear is remembered
    // like an image, so the next call sends nothing.
    choose("photo_baseline_96x64.jpg", "");
    EXPECT_EQ(sent(), std::vector<std::string>{cleared(1)});
    EXPECT_TRUE(sent().empty());
}

// Saving in the appearance editor sends the appearance every time and an own image only when it
// changed since it was last sent.
TEST_F(OwnImages, SavingTheAppearanceSendsOnlyTheImagesThatChanged) {
    // Sets the editor's saved flag anew for each save and lets the window requests act on it, as
    // no frame runs here.
    auto save = [&] {
        return sentBy([&] {
            game->programData().appearanceEditor->saved = true;
            game->client().windowRequests().run(game->arguments(), game->settings());
        });
    };
    // Keeps the id, slot and size of an image upload but only the id of other requests, whose
    // contents don't matter here.
    auto firstBytes = [](std::vector<std::string> const& requests) {
        std::vector<std::string> heads;
        for (std::string const& request : requests)
            heads.push_back(request.substr(0, request[0] == wireId(RequestId::customDecalUpload) ? 4 : 1));
        return heads;
    };
    std::string const appearance(1, char(wireId(RequestId::appearanceChoice)));
    std::string const face{char(wireId(RequestId::customDecalUpload)), char(0), char(96), char(64)};
    std::string const shirt{char(wireId(RequestId::customDecalUpload)), char(1), char(96), char(64)};
    choose("photo_baseline_96x64.jpg", "");
    EXPECT_EQ(firstBytes(save()), (std::vector<std::string>{appearance, face}));
    EXPECT_EQ(firstBytes(save()), std::vector<std::string>{appearance}); // images unchanged
    choose("photo_baseline_96x64.jpg", "photo_baseline_96x64.jpg");
    EXPECT_EQ(firstBytes(save()), (std::vector<std::string>{appearance, shirt}));
}

TEST_F(OwnImages, AServerThatAllowsThemAgainGetsEveryImageAgain) {
    tools::CustomDecalStore& store = *game->programData().customDecalStore;
    choose("photo_baseline_96x64.jpg", "heightmap_129x129_gray8.png");
    EXPECT_EQ(sent().size(), 2u);
    // Without permission neither way of sending produces a request, even though both images are
    // chosen.
    store.allowed = false;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(sent(&LoopClient::resendCustomDecalsWhenAllowedAgain).empty());
    store.allowed = true;
    // Raising the count marks the permission as changed. Both images then go out again although
    // the settings are the same as when they were last sent; with the count left alone, the last
    // call sends nothing.
    store.allowedChangeCount++;
    auto requests = sent(&LoopClient::resendCustomDecalsWhenAllowedAgain);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, 4),
              (std::string{char(wireId(RequestId::customDecalUpload)), char(0), char(96), char(64)}));
    EXPECT_EQ(requests[1].substr(0, 4),
              (std::string{char(wireId(RequestId::customDecalUpload)), char(1), char(128), char(128)}));
    EXPECT_TRUE(sent(&LoopClient::resendCustomDecalsWhenAllowedAgain).empty()); // acted on once
}

// A file that can't be loaded logs an error each time, but the clearing request goes out only if
// the slot still held an image.
TEST_F(OwnImages, AnImageThatDoesNotLoadClearsTheOneSentBefore) {
    choose("photo_baseline_96x64.jpg", "");
    EXPECT_EQ(sent().size(), 1u);
    choose("truncated_rgba_48x48.png", "");
    log.clear();
    EXPECT_EQ(sent(), std::vector<std::string>{cleared(0)});
    ASSERT_EQ(log.errors().size(), 1u);
    std::string const prefix = "Couldn't load Custom/faces/truncated_rgba_48x48.png to send: ";
    EXPECT_EQ(log.errors()[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(log.errors()[0].size(), prefix.size()); // with the decoder's reason

    choose("missing.png", "");
    log.clear();
    EXPECT_TRUE(sent().empty()); // already cleared
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Couldn't load Custom/faces/missing.png to send: "
                                                     "it isn't an image this game can read"});

    // Called directly because sent() flushes the client's ENet host, which is gone now. The empty
    // entry shows that an image that couldn't go out isn't recorded as sent.
    game->members().client.reset();
    choose("photo_baseline_96x64.jpg", "");
    game->client().sendCustomDecals(*game->settings()); // nothing without a connection
    EXPECT_TRUE(game->members().lastSentCustomDecals[0].empty());
}

} // namespace
} // namespace qvl::client

// The content step of the client frame, with a stand-in for the content store whose offer,
// missing files and signals the test sets, against a plain ENet host that plays the server.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "bricks/BrickTypes.h"
#include "client/Client.h"
#include "content/ContentFiles.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/MainMenu.h"

namespace qvl::client {
namespace {

// The transfer as the test sets it: whether files are missing, whether a stream starts, and
// the end of a stream with the files it did not deliver.
class StandInFiles : public content::ContentFiles {
public:
    bool checkList() override {
        listChecked = true;
        missing.clear();
        if (filesMissing) {
            missing.push_back(content::ContentFile{4, "a.png", 3, 1, 0});
            missing.push_back(content::ContentFile{258, "b.png", 3, 1, 0});
        }
        return filesMissing;
    }
    bool startStream(ENetAddress const& server) override {
        streamStarts++;
        return server.port != 0 && streamCanStart;
    }
    bool pollStream(std::vector<uint16_t>& ids) override {
        if (!streamEnded)
            return false;
        streamEnded = false;
        ids = undelivered;
        return true;
    }

    bool filesMissing = false;
    bool streamCanStart = false;
    int streamStarts = 0;
    bool streamEnded = false;
    std::vector<uint16_t> undelivered;
};

class ContentStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.started());
        host = qvl::test::loopbackHost(port);
        ASSERT_NE(host, nullptr);
        qvl::test::LogCapture quiet;
        game.members().client = std::make_unique<client::Client>("127.0.0.1", port, 10000, [this] { drain(); });
        ASSERT_TRUE(game.members().client->connected);
        content::replaceContentFiles(&files);
        files.startList(0);
    }
    void TearDown() override {
        content::replaceContentFiles(nullptr);
        game.members().client.reset();
        if (host)
            enet_host_destroy(host);
    }

    void drain() {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            caught.emplace_back(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength);
            EXPECT_EQ(event.channelID, 0u);
            enet_packet_destroy(event.packet);
        }
    }
    // One content step, then what the host received from it.
    std::vector<std::string> step() {
        caught.clear();
        game.client().runContentStep(game.arguments(), *game.settings());
        for (int pass = 0; pass < 50 && game.members().client; pass++) {
            enet_host_flush(game.members().client->host.get());
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return caught;
    }

    test::InProcessClient game;
    StandInFiles files;
    ENetHost* host = nullptr;
    int port = 0;
    std::vector<std::string> caught;
};

std::string const emptyRequest = qvl::test::message(RequestId::serverFileRequest, std::string("\x00\x00", 2));

TEST_F(ContentStep, OfferAnswers) {
    // Nothing offered: the empty request, once, in the first step after the list.
    EXPECT_EQ(step(), std::vector<std::string>{emptyRequest});
    EXPECT_TRUE(step().empty());

    // Missing files in the menu demo: not downloaded.
    files.clear();
    files.startList(0);
    files.filesMissing = true;
    game.programData().inMenuDemo = true;
    {
        qvl::test::LogCapture log;
        EXPECT_EQ(step(), std::vector<std::string>{emptyRequest});
        EXPECT_TRUE(log.has("Not downloading the menu demo's files, it's only the picture behind the menu"));
    }
    // Otherwise the window asks and nothing goes out yet.
    files.clear();
    files.startList(0);
    game.programData().inMenuDemo = false;
    ui::ContentDownloadWindow& window = *game.programData().contentDownloadWindow;
    EXPECT_TRUE(step().empty());
    EXPECT_TRUE(window.isOpen);
    EXPECT_EQ(window.entries.size(), 2u);
    EXPECT_EQ(window.serverName, "127.0.0.1:" + std::to_string(port));

    // A choice of none: the empty request, no stream.
    for (auto& entry : window.entries)
        entry.wanted = false;
    window.choiceMade = true;
    EXPECT_EQ(step(), std::vector<std::string>{emptyRequest});
    EXPECT_EQ(files.streamStarts, 0);
    // Two files whose stream cannot start: asked for over ENet.
    window.entries = {{4, "a.png", 3, 1, 0, true}, {258, "b.png", 3, 1, 0, true}};
    window.choiceMade = true;
    EXPECT_EQ(step(), std::vector<std::string>{qvl::test::message(RequestId::serverFileRequest,
                                                                  std::string("\x02\x00\x04\x00\x02\x01", 6))});
    EXPECT_EQ(files.queue, (std::vector<uint16_t>{4, 258}));
    // A stream that starts sends nothing; its end asks for what it left out.
    files.streamCanStart = true;
    window.choiceMade = true;
    EXPECT_TRUE(step().empty());
    files.streamEnded = true;
    files.undelivered = {7};
    EXPECT_EQ(step(), std::vector<std::string>{
                          qvl::test::message(RequestId::serverFileRequest, std::string("\x01\x00\x07\x00", 4))});
    files.wantsMore = true;
    EXPECT_EQ(step(), std::vector<std::string>{qvl::test::message(RequestId::serverFileResume)});
    EXPECT_TRUE(step().empty());
}

// After the downloads the catalogues are read again and the server's names mapped afresh.
TEST_F(ContentStep, FinishedDownloadsMapAgain) {
    ASSERT_TRUE(step().size() == 1u);
    Simulation& sim = game.world();
    bricks::BrickTypes const& types = game.programData().brickTypes;
    ASSERT_GE(types.specials.size(), 2u);
    sim.serverSpecialTypeNames = {types.specials[1]->name};
    sim.serverSpecialTypeIndices = {30};
    for (int i = 0; i < 12; i++) {
        sim.serverSpecialTypeNames.push_back("Gone " + std::to_string(i));
        sim.serverSpecialTypeIndices.push_back(uint16_t(31 + i));
    }
    sim.specialTypeToServer.assign(types.specials.size() + 1, 9); // an earlier mapping
    files.settled = true;
    files.wroteFiles = true;
    qvl::test::LogCapture log;
    EXPECT_TRUE(step().empty());
    EXPECT_FALSE(files.downloadPending());
    ASSERT_EQ(sim.specialTypeToServer.size(), types.specials.size() + 1);
    for (size_t local = 0; local < sim.specialTypeToServer.size(); local++)
        EXPECT_EQ(sim.specialTypeToServer[local], local == 2 ? 30 : 0) << local;
    EXPECT_EQ(sim.specialTypeToLocal.at(30), 2);
    EXPECT_EQ(sim.specialTypeToLocal.at(42), 0);
    EXPECT_EQ(log.count("The server has 12 special brick types we don't, they'll look like plain bricks: Gone 0, "
                        "Gone 1, Gone 2, Gone 3, Gone 4, Gone 5, Gone 6, Gone 7, Gone 8, Gone 9"),
              1);
}

TEST_F(ContentStep, CancelLeaves) {
    game.programData().contentDownloadWindow->cancelRequested = true;
    qvl::test::LogCapture log;
    step();
    EXPECT_TRUE(log.has("Left rather than downloading the server's add-on files"));
    EXPECT_TRUE(log.has("Leaving server"));
    EXPECT_EQ(game.members().client, nullptr);
    EXPECT_EQ(game.programData().mainMenu->getConnectionNote(), "Didn't download the server's files");
}

} // namespace
} // namespace qvl::client

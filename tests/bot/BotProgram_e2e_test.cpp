// The qvl-bot program, run from a line script against the game's server endpoint in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <enet/enet.h>

#include "core/ProtocolIds.h"
#include "network/Server.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

class BotProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        for (int attempt = 0; attempt < 20 && !(server && server->valid); attempt++)
            server = std::make_unique<network::Server>(test::freeLoopbackPort());
        ASSERT_TRUE(server && server->valid);
        server->requestSeen = [this](network::JoinedClient const&, ENetPacket const& packet) {
            if (packet.dataLength > 0)
                arrived.push_back(packet.data[0]);
        };
    }
    void TearDown() override {
        server.reset();
        enet_deinitialize();
    }

    // Runs the script; the server is serviced here until the program ends, and `serve` may
    // answer on its behalf after each pass.
    test::ProcessResult run(std::string const& script, std::function<void()> const& serve = {}) {
        test::writeFile(dir / "script.txt", script);
        test::ChildProcess bot(QVL_BOT, {"--port", std::to_string(server->address.port), (dir / "script.txt").string()},
                               dir.path(), dir / "output.txt", {}, test::StandardInput::endOfFile);
        EXPECT_TRUE(bot.started());
        test::waitUntil([&] {
            server->run();
            if (serve)
                serve();
            return !bot.running();
        });
        // ENet may have acknowledged the goodbye before the server handed out the requests
        // that came ahead of it.
        for (int pass = 0; pass < 20; pass++) {
            server->run();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return bot.wait(std::chrono::seconds(5));
    }
    // True once a request of that type reached the server's dispatch.
    bool serverGot(unsigned type) const { return std::find(arrived.begin(), arrived.end(), type) != arrived.end(); }
    void sendToFirst(std::string const& bytes) {
        server->clients.at(0)->send(bytes.data(), static_cast<unsigned>(bytes.size()),
                                    network::PacketChannel::handshake);
    }

    test::TempDir dir;
    test::LogCapture log;
    std::unique_ptr<network::Server> server;
    std::vector<unsigned> arrived; // the type of every request that reached the server, in order
};

// The record on standard output: one line per packet received and sent, then the goodbye.
TEST_F(BotProgram, RunsAScriptAndPrintsItsRecord) {
    bool accepted = false, joinData = false;
    test::ProcessResult result = run("join Ann\nchat hello\nplant 0 0 0 2 3 4\nquit\n", [&] {
        if (!accepted && serverGot(wireId(RequestId::paintChoice))) {
            accepted = true;
            sendToFirst(qvl::test::message(ServerPacketId::acceptConnection, std::string("\x01\x00\x00\x00\x00\x03"
                                                                                         "Ann",
                                                                                         9)));
            sendToFirst(qvl::test::message(ServerPacketId::serverFileList, std::string("\x00\x00\x00\x00\x00", 5)));
        }
        if (!joinData && serverGot(wireId(RequestId::serverFileRequest))) {
            joinData = true;
            sendToFirst(qvl::test::message(ServerPacketId::specialBrickTypes, std::string("\x00\x00", 2)));
        }
    });
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream out(test::readFile(dir / "output.txt"));
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line[0] >= '0' && line[0] <= '9' && line.find('/') == std::string::npos) // not a log line
            lines.push_back(line.substr(line.find(' ') + 1));
    std::vector<std::string> expected = {
        "sent 0 1 8 0142"
        "03416e6e"
        "0000",
        "sent 0 13 10 0d00000000000000"
        "6400",
        "sent 0 19 6 13ffffffff00",
        "0 1 10 0101000000"
        "0003416e6e",
        "0 49 6 310000000000",
        "sent 0 31 3 1f0000",
        "0 29 3 1d0000",
        "sent 2 2 1 02",
        "sent 2 3 7 030568656c6c6f",
        "sent 2 9 24 09"
        "00000000"
        "0000"
        "0000"
        "0000"
        "020304"
        "00"
        "ffffffff"
        "01"
        "0000"
        "0000",
        "disconnect 1000",
    };
    // The challenge comes first; its nonce differs each time.
    ASSERT_GE(lines.size(), expected.size() + 1) << test::readFile(dir / "output.txt");
    EXPECT_EQ(lines[0].substr(0, 5), "0 51 ");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(serverGot(wireId(RequestId::clientFinishedLoading)));
    EXPECT_TRUE(serverGot(wireId(RequestId::plantBrick)));
}

TEST_F(BotProgram, StopsWhereTheScriptCannotGoOn) {
    test::ProcessResult result = run("wait 51\nwait 6 300\nchat never\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.output.find("line 2: no packet 6 arrived"), std::string::npos) << result.output;
    EXPECT_FALSE(serverGot(wireId(RequestId::chatMessageSent)));

    result = run("join Ann\nplant 1 2\n");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.output.find("line 2: plant needs 6 numbers"), std::string::npos) << result.output;
    EXPECT_FALSE(serverGot(wireId(RequestId::applyConnectionRequest))); // a bad script sends nothing
}

} // namespace
} // namespace qvl

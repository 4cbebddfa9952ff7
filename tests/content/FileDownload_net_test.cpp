// The client's TCP download through ContentFiles: against the game's file server in process,
// and against a server of the test's own that misbehaves on purpose, written from the byte
// layout alone.
#include "content/FileDownload.h"

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "LoopbackSockets.h"
#include "content/ContentFiles.h"
#include "content/FileServer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

using test::crcOf;
using test::head;
using test::le16;
using test::le32;
using test::Tcp;
using Clock = std::chrono::steady_clock;

std::string const token = "0123456789abcdef0123456789abcdef";

// A server for one connection: takes the request of `idCount` ids, answers with `answer`, then
// closes at once or, with `holdOpen`, waits for the client to close.
class ScriptedServer {
public:
    ScriptedServer(int port, size_t idCount, std::string answer, bool holdOpen)
        : listener(Tcp::listenOn(port)) {
        thread = std::thread([this, idCount, answer = std::move(answer), holdOpen] {
            Tcp connection = listener.accept();
            received = connection.read(38 + 2 * idCount);
            gotRequest = true;
            connection.send(answer);
            if (holdOpen)
                connection.readToEnd();
        });
    }
    ~ScriptedServer() { thread.join(); }

    Tcp listener;
    std::thread thread;
    std::string received;
    std::atomic<bool> gotRequest{false};
};

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.clear();
        port = qvl::test::freeLoopbackPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { files.clear(); }

    ContentFile offer(uint16_t id, std::string const& path, std::string const& bytes) {
        return {id, path, uint8_t(contentFileKind(path)), uint32_t(bytes.size()), crcOf(bytes)};
    }
    // Queues the offers as chosen and starts the stream with the ticket.
    bool start(std::vector<ContentFile> const& offers, std::string const& ticket, uint16_t ticketPort) {
        files.missing = offers;
        std::vector<uint16_t> ids;
        for (auto const& file : offers)
            ids.push_back(file.id);
        files.beginDownload(ids);
        files.setTicket(ticketPort, ticket);
        ENetAddress server{};
        enet_address_set_host_ip(&server, "127.0.0.1");
        server.port = 1; // the ENet port, which the ticket's replaces
        return files.startStream(server);
    }
    // Polls until the stream ends; the ids it hands back.
    std::vector<uint16_t> finish(FileServer* server = nullptr) {
        std::vector<uint16_t> undelivered;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (server)
                server->poll();
            if (files.pollStream(undelivered))
                return undelivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the download did not end";
        return {9999};
    }
    std::string downloaded(std::string const& path) { return qvl::test::readFile(folder / "Downloads" / path); }

    qvl::test::TempDir folder;
    qvl::test::ScopedCurrentPath inFolder{folder.path()};
    ContentFiles& files = contentFiles();
    int port = 0;
};

TEST_F(FileDownloadTest, FromTheGamesFileServer) {
    std::string const zeros(1048576, '\0');
    std::string noise(100000, '\0');
    std::mt19937 random(11);
    for (char& byte : noise)
        byte = char(random());
    qvl::test::writeFile(folder / "Add-ons/W/zeros.png", zeros);
    qvl::test::writeFile(folder / "Add-ons/W/noise.ogg", noise);
    qvl::test::writeFile(folder / "Add-ons/W/edited.png", "edited since");
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/zeros.png", zeros), offer(1, "Add-ons/W/noise.ogg", noise),
                                       offer(2, "Add-ons/W/edited.png", "as offered")};
    FileServer server;
    ASSERT_TRUE(server.start(uint16_t(port)));
    qvl::test::LogCapture log;
    ASSERT_TRUE(start(offers, server.issueTicket(1, "Ann", offers), uint16_t(port)));
    EXPECT_EQ(finish(&server), std::vector<uint16_t>{2});
    EXPECT_TRUE(log.has("1 files didn't come over TCP, asking for them over ENet instead")) << log.dump();
    EXPECT_EQ(crcOf(downloaded("Add-ons/W/zeros.png")), offers[0].crc);
    EXPECT_EQ(crcOf(downloaded("Add-ons/W/noise.ogg")), offers[1].crc);
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads/Add-ons/W/edited.png"));
    EXPECT_EQ(contentPath("Add-ons/W/noise.ogg"), "Downloads/Add-ons/W/noise.ogg");
    EXPECT_EQ(files.writtenCount, 2u);
    EXPECT_EQ(files.incoming.size(), 1u);
}

TEST_F(FileDownloadTest, ServerStopsPartWay) {
    std::vector<ContentFile> offers;
    std::string answer;
    for (uint16_t id = 0; id < 5; id++) {
        std::string bytes = "file " + std::to_string(id) + " bytes";
        offers.push_back(offer(uint16_t(id + 10), "Add-ons/S/" + std::to_string(id) + ".png", bytes));
        if (id < 2)
            answer += head(uint16_t(id + 10), 1, uint32_t(bytes.size())) + bytes;
    }
    ScriptedServer server(port, 5, answer, false);
    qvl::test::LogCapture log;
    ASSERT_TRUE(start(offers, token, uint16_t(port)));
    EXPECT_EQ(finish(), (std::vector<uint16_t>{12, 13, 14}));
    EXPECT_EQ(server.received, "QvlF" + token + le16(5) + le16(10) + le16(11) + le16(12) + le16(13) + le16(14));
    EXPECT_EQ(downloaded("Add-ons/S/1.png"), "file 1 bytes");
    EXPECT_EQ(contentPath("Add-ons/S/0.png"), "Downloads/Add-ons/S/0.png");
    EXPECT_EQ(contentPath("Add-ons/S/2.png"), "Add-ons/S/2.png");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"The server stopped sending files part way through"});
    EXPECT_TRUE(log.has("3 files didn't come over TCP, asking for them over ENet instead"));
}

TEST_F(FileDownloadTest, WrongOrBadRecords) {
    std::string const good = "0123456789";
    std::vector<ContentFile> offers = {offer(0, "Add-ons/S/a.png", good), offer(1, "Add-ons/S/b.png", good)};
    struct Case {
        char const* name;
        std::string answer;
        std::vector<std::string> errors;
        std::vector<uint16_t> undelivered;
    } const cases[] = {
        // compressBound(10) is 23.
        {"packed longer than it can be",
         head(0, 2, 24) + std::string(24, 'z'),
         {"The server sent something that wasn't the file it was asked for, giving up on the rest"},
         {0, 1}},
        {"another id", head(1, 1, 10) + good, {"The server sent something that wasn't the file it was asked for, giving up on the rest"}, {0, 1}},
        {"bad checksum, then a good file",
         head(0, 1, 10) + "9876543210" + head(1, 1, 10) + good,
         {"Server's Add-ons/S/a.png didn't match the checksum it listed, not keeping it"},
         {0}},
        {"nothing sent for the first", head(0, 0, 0) + head(1, 1, 10) + good, {}, {0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        std::filesystem::remove_all(folder / "Downloads");
        int scriptedPort = qvl::test::freeLoopbackPort();
        ScriptedServer server(scriptedPort, 2, c.answer, true);
        qvl::test::LogCapture log;
        ASSERT_TRUE(start(offers, token, uint16_t(scriptedPort)));
        EXPECT_EQ(finish(), c.undelivered);
        EXPECT_EQ(log.errors(), c.errors);
        EXPECT_FALSE(std::filesystem::exists(folder / "Downloads/Add-ons/S/a.png"));
        EXPECT_EQ(std::filesystem::exists(folder / "Downloads/Add-ons/S/b.png"), c.undelivered.size() == 1);
    }
}

TEST_F(FileDownloadTest, NoStreamWithoutAGoodTicket) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    struct Case {
        char const* name;
        std::string ticket;
        uint16_t port;
    } const cases[] = {{"no ticket", "", 4000}, {"31 characters", token.substr(1), 4000}, {"port 0", token, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        EXPECT_FALSE(start(offers, c.ticket, c.port));
        EXPECT_EQ(files.ticket, "");
        EXPECT_EQ(files.stream, nullptr);
    }
}

TEST_F(FileDownloadTest, LeavingStopsTheTransferQuietly) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    ScriptedServer server(port, 1, "", true);
    ASSERT_TRUE(start(offers, token, uint16_t(port)));
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!server.gotRequest && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server.gotRequest);
    qvl::test::LogCapture log;
    auto start = Clock::now();
    files.clear();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

} // namespace
} // namespace qvl::content

// The client's TCP download through ContentFiles against the game's file server in process, and
// its refusal to start without a usable ticket. A server that misbehaves on purpose is in
// IndependentTransfer_net_test.cpp.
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
using Clock = std::chrono::steady_clock;

// 32 characters, the length a ticket needs: the refusal test cuts it to 31 for one row and uses it
// whole for the port 0 row, so that there only the port is at fault.
std::string const token = "0123456789abcdef0123456789abcdef";

class FileDownloadTest : public ::testing::Test {
protected:
    // The ContentFiles object is held by reference and outlives the fixture, so it is cleared both
    // before and after each test.
    void SetUp() override {
        files.clear();
        port = qvl::test::freeLoopbackPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { files.clear(); }

    // Only describes a file and writes nothing to disk, so a test can offer bytes that differ from
    // what the server will read.
    ContentFile offer(uint16_t id, std::string const& path, std::string const& bytes) {
        return {id, path, uint8_t(contentFileKind(path)), uint32_t(bytes.size()), crcOf(bytes)};
    }
    // Queues the offers as chosen and starts the stream with the ticket.
    bool start(std::vector<ContentFile> const& offers, std::string const& ticket, uint16_t ticketPort) {
        files.missing = offers;
        std::vector<uint16_t> ids;
        for (auto const& file : offers)
            ids.push_back(file.id);
        // The ids refer to entries of files.missing, so that list is filled first; the ticket is
        // set before startStream, which depends on it.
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
            // Client and server share this thread, so a server passed in is polled here, between
            // the client's own polls.
            if (server)
                server->poll();
            if (files.pollStream(undelivered))
                return undelivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the download did not end";
        // An id that no test offers, so a timeout cannot pass for a real list of undelivered
        // files.
        return {9999};
    }
    std::string downloaded(std::string const& path) { return qvl::test::readFile(folder / "Downloads" / path); }

    qvl::test::TempDir folder;
    // Built from folder's path, so it must stay declared after folder; it is also destroyed before
    // it.
    qvl::test::ScopedCurrentPath inFolder{folder.path()};
    ContentFiles& files = contentFiles();
    int port = 0;
};

TEST_F(FileDownloadTest, FromTheGamesFileServer) {
    // Zeros shrink well and random noise does not, so the two files exercise both the packed and
    // the raw form of a record.
    std::string const zeros(1048576, '\0');
    std::string noise(100000, '\0');
    std::mt19937 random(11);
    for (char& byte : noise)
        byte = char(random());
    qvl::test::writeFile(folder / "Add-ons/W/zeros.png", zeros);
    qvl::test::writeFile(folder / "Add-ons/W/noise.ogg", noise);
    // The disk holds 12 bytes where the offer names 10 with another checksum, so the server
    // declines the file and id 2 comes back from finish.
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
    // Both ends share one folder, so the original also exists under Add-ons; the downloaded copy
    // must win.
    EXPECT_EQ(contentPath("Add-ons/W/noise.ogg"), "Downloads/Add-ons/W/noise.ogg");
    EXPECT_EQ(files.writtenCount, 2u);
    // Of three offers two were written, and the one left waits for ENet.
    EXPECT_EQ(files.incoming.size(), 1u);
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
        // A refused ticket is not kept, even in the port 0 row where its text was well formed.
        EXPECT_EQ(files.ticket, "");
        EXPECT_EQ(files.stream, nullptr);
    }
}

} // namespace
} // namespace qvl::content

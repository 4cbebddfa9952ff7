// The content phase of a join on the client: packets 49 (the offer list) and 52 (the ticket)
// reach the content store, whose least form checks the offers, finds nothing missing and is
// emptied by leaving.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "content/ContentFiles.h"
#include "core/ExecutableArguments.h"
#include "support/LogCapture.h"
#include "support/Messages.h"

namespace qvl::client {
namespace {

// Builds packet 49 by hand, independently of the server's writer.
struct OfferList {
    std::string bytes;
    OfferList(uint32_t total, uint8_t count) {
        bytes.push_back(char(49));
        bytes.append(reinterpret_cast<char const*>(&total), 4);
        bytes.push_back(char(count));
    }
    OfferList& entry(uint16_t id, uint8_t kind, uint32_t size, std::string const& path, int pathLength = -1) {
        bytes.append(reinterpret_cast<char const*>(&id), 2);
        bytes.push_back(char(kind));
        bytes.append(reinterpret_cast<char const*>(&size), 4);
        uint32_t crc = 0xdeadbeef;
        bytes.append(reinterpret_cast<char const*>(&crc), 4);
        bytes.push_back(char(pathLength < 0 ? int(path.size()) : pathLength));
        bytes += path;
        return *this;
    }
};

class ContentPackets : public ::testing::Test {
protected:
    ContentPackets() { content::contentFiles().clear(); }
    ~ContentPackets() override { content::contentFiles().clear(); }

    // Through the class the packet table makes of the type;
    // finished at the first try in every stage.
    void apply(std::string const& bytes) {
        for (ConnectionStage stage : {ConnectionStage::menu, ConnectionStage::loading, ConnectionStage::inGame}) {
            if (stage != ConnectionStage::menu)
                content::contentFiles().clear();
            arguments.connectionStage = stage;
            auto held = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
            ASSERT_NE(held, nullptr);
            EXPECT_TRUE(held->applyPacket(data, sim, arguments)) << "stage " << static_cast<int>(stage);
        }
    }

    ClientProgramData data;
    Simulation sim;
    ExecutableArguments arguments{0, nullptr};
};

TEST_F(ContentPackets, OfferListIsReadWithinThePacketAndCompletesAtItsTotal) {
    qvl::test::LogCapture log;
    content::ContentFiles& files = content::contentFiles();
    // Kinds: 3 texture, 1 audio.
    apply(OfferList(4, 2).entry(0, 3, 100, "Add-ons/A/a.png").entry(1, 1, 5, "Add-ons/A/b.ogg").bytes);
    EXPECT_TRUE(files.listStarted);
    EXPECT_EQ(files.expectedCount, 4u);
    ASSERT_EQ(files.offers.size(), 2u);
    EXPECT_EQ(files.offers[1].path, "Add-ons/A/b.ogg");
    EXPECT_EQ(files.offers[1].size, 5u);
    EXPECT_EQ(files.offers[0].crc, 0xdeadbeefu);
    EXPECT_FALSE(files.listComplete());

    // A later packet's total changes nothing; an entry whose path runs past the end stops the
    // reading, so the third offer is read and the one after it is not.
    OfferList more(9, 3);
    more.entry(2, 4, 7, "Add-ons/A/c.txt").entry(3, 3, 7, "Add-ons/A/d.png", 200);
    arguments.connectionStage = ConnectionStage::inGame;
    auto held = client::makeHeldServerPacket(10000, enet_packet_create(more.bytes.data(), more.bytes.size(), 0));
    EXPECT_TRUE(held->applyPacket(data, sim, arguments));
    EXPECT_EQ(files.expectedCount, 4u);
    EXPECT_EQ(files.offers.size(), 3u);

    std::string last = OfferList(4, 2).entry(3, 3, 7, "Add-ons/A/d.png").entry(4, 3, 7, "Add-ons/A/e.png").bytes;
    held = client::makeHeldServerPacket(10000, enet_packet_create(last.data(), last.size(), 0));
    EXPECT_TRUE(held->applyPacket(data, sim, arguments));
    // Past the announced total offers are dropped.
    EXPECT_EQ(files.offers.size(), 4u);
    EXPECT_TRUE(files.listComplete());
    // None of the offered files is in the game folder: every offer is missing.
    EXPECT_TRUE(files.checkList());
    EXPECT_EQ(files.missing.size(), 4u);
    EXPECT_FALSE(files.listComplete());
    EXPECT_FALSE(files.takeWantsMore());
    EXPECT_FALSE(files.takeDownloadsFinished());
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    files.clear();
    EXPECT_FALSE(files.listStarted);
    EXPECT_TRUE(files.offers.empty());
    EXPECT_EQ(files.expectedCount, 0u);
}

// A hostile server: a huge total is capped, and each refused offer is logged and kept as an empty
// placeholder, so the count still completes and nothing of it is ever used.
TEST_F(ContentPackets, RefusedOffersBecomePlaceholders) {
    struct Case {
        uint8_t kind;
        uint32_t size;
        char const* path;
        char const* error; // empty: taken as it came
    } const cases[] = {
        {3, 10, "Add-ons/A/a.png", ""},
        {3, 67108864, "Add-ons/A/big.png", ""},
        {0, 10, "Add-ons/A/a.png", "Server offered a kind of file clients don't take: Add-ons/A/a.png"},
        {1, 10, "Add-ons/A/a.png", "Server offered a kind of file clients don't take: Add-ons/A/a.png"},
        {3, 10, "../outside.png", "Server offered a file with a bad path or size: ../outside.png"},
        {3, 10, "/etc/x.png", "Server offered a file with a bad path or size: /etc/x.png"},
        {3, 0, "Add-ons/A/empty.png", "Server offered a file with a bad path or size: Add-ons/A/empty.png"},
        {3, 67108865, "Add-ons/A/huge.png", "Server offered a file with a bad path or size: Add-ons/A/huge.png"},
    };
    for (Case const& c : cases) {
        qvl::test::LogCapture log;
        apply(OfferList(0xffffffffu, 1).entry(9, c.kind, c.size, c.path).bytes);
        content::ContentFiles const& files = content::contentFiles();
        EXPECT_EQ(files.expectedCount, 4096u);
        ASSERT_EQ(files.offers.size(), 1u) << c.path;
        if (*c.error) {
            EXPECT_TRUE(log.has(c.error)) << log.dump();
            EXPECT_EQ(files.offers[0].path, "") << c.path;
            EXPECT_EQ(files.offers[0].size, 0u) << c.path;
        } else {
            EXPECT_TRUE(log.errors().empty()) << log.dump();
            EXPECT_EQ(files.offers[0].path, c.path);
        }
    }
}

TEST_F(ContentPackets, ShortPacketsAndTheTicket) {
    content::ContentFiles& files = content::contentFiles();
    // Five bytes: not even the entry count, so not even the total is taken.
    apply(OfferList(3, 0).bytes.substr(0, 5));
    EXPECT_FALSE(files.listStarted);
    // An empty list of nothing on offer is complete at once.
    apply(OfferList(0, 0).bytes);
    EXPECT_TRUE(files.listComplete());

    std::string ticket = qvl::test::message(ServerPacketId::serverFileTicket);
    uint16_t port = 28001;
    ticket.append(reinterpret_cast<char const*>(&port), 2);
    ticket += std::string(32, 'a');
    apply(ticket.substr(0, 34));
    EXPECT_EQ(files.ticketPort, 0u);
    EXPECT_EQ(files.ticket, "");
    apply(ticket);
    EXPECT_EQ(files.ticketPort, 28001u);
    EXPECT_EQ(files.ticket, std::string(32, 'a'));

    // A piece of a file never asked for is dropped, but its flag still asks for more.
    std::string piece(12, '\0');
    piece[0] = char(50);
    piece[1] = 1;
    apply(piece);
    EXPECT_TRUE(files.takeWantsMore());
    EXPECT_TRUE(files.incoming.empty());
}

} // namespace
} // namespace qvl::client

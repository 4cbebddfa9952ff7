// A joining player who takes the server's files over ENet asks for each next batch half way
// through the one before; the dedicated server answers that ask while it waits for its next tick,
// so the transfer moves as fast as the connection carries it rather than a batch a tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include <enet/enet.h>

#include "content/ContentMessages.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServerTestSupport.h"
#include "server/ServerFileOffers.h"

namespace qvl::server::test {
namespace {

// Three batches' worth, so the first ask is not the last.
constexpr size_t fileBytes = 3 * server::fullBatchBytes;
// A batch ends with the piece that takes it to a full batch or past it.
constexpr size_t batchEnd =
    (server::fullBatchBytes + server::largestFilePiece - 1) / server::largestFilePiece * server::largestFilePiece;

class ServerFileResume : public LoopServerFixture {
protected:
    void SetUp() override {
        LoopServerFixture::SetUp();
        std::filesystem::create_directories(game / "Add-ons/Big");
        qvl::test::writeFile(game / "Add-ons/Big/big.ogg", std::string(fileBytes, 'q'));
        start("addServerFile('Add-ons/Big/big.ogg')\n", true, false);
        ASSERT_TRUE(loop->endpoint() && loop->endpoint()->valid);
    }

    // The player joins up to the offer list and asks for the one file over ENet; true once the
    // piece of the first batch that asks for the next one arrived.
    bool takeFirstBatch(Player& player) {
        player.send(joinRequest("Ann"), network::PacketChannel::handshake);
        player.send(std::string{char(wireId(RequestId::appearanceChoice))}, network::PacketChannel::handshake);
        player.send(std::string{char(wireId(RequestId::paintChoice)), 0, 0, 0, 0, 0},
                    network::PacketChannel::handshake);
        if (!waitFor(player, wireId(ServerPacketId::serverFileList)))
            return false;
        player.send(std::string{char(wireId(RequestId::serverFileRequest)), 1, 0, 0, 0},
                    network::PacketChannel::handshake);
        return waitFor(player, content::FilePieceMessage::packetType, 0, [](std::string const& bytes) {
            return bytes.size() > 1 && (bytes[1] & content::FilePieceMessage::asksForMore);
        });
    }

    // The furthest end of a piece the player received.
    static size_t receivedEnd(Player const& player) {
        size_t end = 0;
        for (auto const& packet : player.received) {
            if (packet.type() != content::FilePieceMessage::packetType)
                continue;
            ByteReader reader(packet.bytes);
            content::FilePieceMessage piece;
            if (piece.read(reader))
                end = std::max(end, size_t(piece.offset) + piece.piece.size());
        }
        return end;
    }

    // Lets the server wait between ticks, as the dedicated loop does, until the player received
    // the bytes up to `end` or the guard of `guardMs` ran out; no tick runs.
    bool receiveBetweenTicksUntil(Player& player, size_t end, double guardMs = 5000) {
        double const guard = getTicksMS() + guardMs;
        while (getTicksMS() < guard) {
            loop->receiveUntil(getTicksMS() + 2);
            player.poll();
            if (receivedEnd(player) >= end)
                return true;
        }
        return false;
    }
    // The pieces that asked for the next batch.
    static size_t asks(Player const& player) {
        return size_t(std::count_if(player.received.begin(), player.received.end(), [](Received const& packet) {
            return packet.type() == content::FilePieceMessage::packetType && packet.bytes.size() > 1 &&
                   (packet.bytes[1] & content::FilePieceMessage::asksForMore);
        }));
    }
};

TEST_F(ServerFileResume, TheNextBatchGoesOutBetweenTicks) {
    Player& ann = connect();
    ASSERT_TRUE(takeFirstBatch(ann));
    ASSERT_TRUE(receiveBetweenTicksUntil(ann, batchEnd));
    EXPECT_FALSE(receiveBetweenTicksUntil(ann, batchEnd + 1, 200)) << "a batch came unasked";

    ann.send(std::string{char(wireId(RequestId::serverFileResume))}, network::PacketChannel::handshake);
    EXPECT_TRUE(receiveBetweenTicksUntil(ann, 2 * batchEnd))
        << "the ask waited for a tick; the player got " << receivedEnd(ann);

    // The rest of the file and the join data follow, an ask for each piece that asked.
    size_t answered = 1;
    ASSERT_TRUE(tickUntil([&] {
        for (; answered < asks(ann); answered++)
            ann.send(std::string{char(wireId(RequestId::serverFileResume))}, network::PacketChannel::handshake);
        return receivedEnd(ann) >= fileBytes && ann.find(wireId(ServerPacketId::customDecalUpdate)) != nullptr;
    }));
    EXPECT_EQ(ann.disconnectCode, 0);
}

// ENet keeps no more in transit to a peer than the peer's window; while files go to a player that
// window is wider than ENet's 64 KiB, and it is ENet's again once the transfer ended.
TEST_F(ServerFileResume, MoreThanENetsDefaultWindowIsInTransitToAPlayerTakingFiles) {
    Player& ann = connect();
    ann.send(joinRequest("Ann"), network::PacketChannel::handshake);
    ann.send(std::string{char(wireId(RequestId::appearanceChoice))}, network::PacketChannel::handshake);
    ann.send(std::string{char(wireId(RequestId::paintChoice)), 0, 0, 0, 0, 0}, network::PacketChannel::handshake);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::serverFileList)));
    size_t const from = ann.received.size();
    // Ann asks for the file and then acknowledges nothing until the server put into transit all
    // that it may; it is not serviced after that.
    ann.send(std::string{char(wireId(RequestId::serverFileRequest)), 1, 0, 0, 0}, network::PacketChannel::handshake);
    enet_host_flush(ann.client->host.get());
    ASSERT_EQ(loop->endpoint()->clients.size(), 1u);
    network::JoinedClient const& served = *loop->endpoint()->clients[0];
    double const guard = getTicksMS() + 5000;
    while (!(served.clientData && ClientData::of(served.clientData)->sendingFiles) && getTicksMS() < guard) {
        loop->run(25.0f, arguments, settings);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(served.clientData && ClientData::of(served.clientData)->sendingFiles);
    size_t arrived = 0;
    size_t const moreThanENetsWindow = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE + 2 * (12 + server::largestFilePiece);
    while (arrived <= moreThanENetsWindow && getTicksMS() < guard) {
        ann.poll();
        arrived = 0;
        for (size_t index = from; index < ann.received.size(); index++)
            if (ann.received[index].type() == content::FilePieceMessage::packetType)
                arrived += ann.received[index].bytes.size();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(arrived, moreThanENetsWindow);

    size_t answered = 0;
    ASSERT_TRUE(tickUntil([&] {
        for (; answered < asks(ann); answered++)
            ann.send(std::string{char(wireId(RequestId::serverFileResume))}, network::PacketChannel::handshake);
        return receivedEnd(ann) >= fileBytes && ann.find(wireId(ServerPacketId::customDecalUpdate)) != nullptr;
    }));
    EXPECT_EQ(served.peer->windowSize, uint32_t(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE));
}

// A second request for files that asks for none ends the transfer with the join data, and the
// window with it.
TEST_F(ServerFileResume, AskingForNothingAfterAFileSetsTheWindowBack) {
    Player& ann = connect();
    ASSERT_TRUE(takeFirstBatch(ann));
    ASSERT_EQ(loop->endpoint()->clients.size(), 1u);
    network::JoinedClient const& served = *loop->endpoint()->clients[0];
    EXPECT_EQ(served.peer->windowSize, server::fileTransferWindowBytes);
    ann.send(std::string{char(wireId(RequestId::serverFileRequest)), 0, 0}, network::PacketChannel::handshake);
    ASSERT_TRUE(tickUntil([&] { return served.joinDataSent; }));
    EXPECT_EQ(served.peer->windowSize, uint32_t(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE));
}

// A request that is not an ask for files stays for the tick, and so does an ask behind it: the
// player's requests are handled in the order sent.
TEST_F(ServerFileResume, AnAskBehindAnotherRequestWaitsForTheTick) {
    Player& ann = connect();
    ASSERT_TRUE(takeFirstBatch(ann));
    ASSERT_TRUE(receiveBetweenTicksUntil(ann, batchEnd));
    log.clear();
    char const unassigned = 99; // a byte no request has
    ann.send(std::string{unassigned}, network::PacketChannel::handshake);
    ann.send(std::string{char(wireId(RequestId::serverFileResume))}, network::PacketChannel::handshake);
    EXPECT_FALSE(receiveBetweenTicksUntil(ann, batchEnd + 1, 300));
    EXPECT_TRUE(log.lines.empty()) << "a request was handled between ticks";
    ASSERT_TRUE(tickUntil([&] { return receivedEnd(ann) > batchEnd; }));
    EXPECT_FALSE(log.lines.empty()) << "the unknown request was not seen at the tick";
}

} // namespace
} // namespace qvl::server::test

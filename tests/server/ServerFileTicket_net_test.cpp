// The transfer ticket (packet 52) of a joining player, and request 31 withdrawing it, against
// the file server listening on a free loopback port.
#include <cctype>
#include <memory>
#include <string>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../content/LoopbackSockets.h"
#include "bricks/CapturingNetwork.h"
#include "content/FileServer.h"
#include "server/ClientData.h"
#include "server/ServerFileOffers.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::server {
namespace {

// Follows one transfer ticket from its first sending to its withdrawal, with a file server on a
// loopback port. sendServerFileTicket sends nothing while pd has no server or no file is offered;
// after the first offer the same call sends port and token. A serverFileRequest naming no files
// then withdraws it, and a TCP client presenting that token must read nothing back. Ann is a
// capturing client, so packets to her are read from her sent list.
TEST(ServerFileTicket, GoesAheadOfTheListAndRequest31WithdrawsIt) {
    qvl::test::TempDir game;
    qvl::test::ScopedCurrentPath inGame(game.path());
    qvl::test::LogCapture log;
    server::ServerProgramData pd;
    auto ann = std::make_shared<qvl::test::CapturingClient>();
    ann->name = "Ann";
    ann->netId = 42;
    pd.makeClient(ann);

    // No file server, or one that offers nothing: no ticket.
    qvl::test::writeFile(game.path() / "a.png", "0123456789");
    sendServerFileTicket(&pd, ann.get());
    EXPECT_TRUE(ann->sent.empty());
    int port = qvl::test::freeLoopbackPort();
    content::FileServer files;
    ASSERT_TRUE(files.start(uint16_t(port)));
    pd.fileServer = &files;
    sendServerFileTicket(&pd, ann.get());
    EXPECT_TRUE(ann->sent.empty());

    std::string reason;
    ASSERT_TRUE(addServerFile(&pd, "a.png", reason)) << reason;
    sendServerFileTicket(&pd, ann.get());
    ASSERT_EQ(ann->sent.size(), 1u);
    std::string const& ticket = ann->sent[0].bytes;
    // One type byte, two port bytes and a 32-character token make 35.
    ASSERT_EQ(ticket.size(), 35u);
    EXPECT_EQ(ticket[0], char(52));
    // The port is little-endian; << binds tighter than |, so the high byte is shifted before the
    // two are joined.
    EXPECT_EQ(uint8_t(ticket[1]) | uint8_t(ticket[2]) << 8, port);
    std::string token = ticket.substr(3);
    for (char c : token)
        EXPECT_TRUE(std::isdigit(uint8_t(c)) || (c >= 'a' && c <= 'f')) << token;
    EXPECT_EQ(ann->sent[0].channel, network::PacketChannel::handshake);

    // Request 31 withdraws it: the token no longer opens the file server.
    std::string request31 = qvl::test::message(RequestId::serverFileRequest, std::string("\x00\x00", 2));
    ENetPacket* packet = enet_packet_create(request31.data(), request31.size(), ENET_PACKET_FLAG_RELIABLE);
    serverFileRequest(ann.get(), nullptr, packet, &pd);
    enet_packet_destroy(packet);
    EXPECT_TRUE(ann->joinDataSent);
    log.clear();
    content::test::Tcp client = content::test::Tcp::connectTo(port);
    // The explicit length 4 keeps the zero bytes after \x01, which a plain literal would lose.
    ASSERT_TRUE(client.send("QvlF" + token + std::string("\x01\x00\x00\x00", 4)));
    EXPECT_EQ(client.readToEnd(), "");
    files.poll();
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    // files is declared after pd and so destroyed before it; clearing the pointer keeps pd from
    // outliving the server it points to.
    pd.fileServer = nullptr;
    for (auto const& player : pd.clients)
        player->self.reset();
    pd.clients.clear();
}

} // namespace
} // namespace qvl::server

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <enet/enet.h>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/AcceptConnectionPacket.h"
#include "client/packets/JoinChallengePacket.h"
#include "core/ExecutableArguments.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "ui/MainMenu.h"

namespace qvl::client {
namespace {

class JoinPackets : public ::testing::Test {
protected:
    JoinPackets() { programData.mainMenu = std::make_shared<ui::MainMenu>(); }

    template <typename Packet>
    void apply(std::string const& bytes) {
        Packet packet(10000, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        EXPECT_TRUE(packet.applyPacket(programData, simulation, arguments)); // never waits
    }
    std::string note() const { return programData.mainMenu->getConnectionNote(); }

    ClientProgramData programData;
    Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
    qvl::test::LogCapture log;
};

TEST_F(JoinPackets, Challenges) {
    struct Case {
        char const* what;
        std::string bytes;
        bool stored;
        std::string identity, nonce;
    };
    Case cases[] = {
        {"identity and nonce",
         qvl::test::message(ServerPacketId::joinChallenge, "\x03srv\x04"
                                                           "abcd"),
         true, "srv", "abcd"},
        {"both empty", qvl::test::message(ServerPacketId::joinChallenge, std::string("\x00\x00", 2)), true, "", ""},
        {"two bytes", qvl::test::message(ServerPacketId::joinChallenge, std::string("\x00", 1)), false, "", ""},
        {"identity past the end",
         qvl::test::message(ServerPacketId::joinChallenge, "\x05"
                                                           "ab"),
         false, "", ""},
        {"nonce past the end",
         qvl::test::message(ServerPacketId::joinChallenge, "\x01x\x05"
                                                           "ab"),
         false, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        programData.challengeReceived = false;
        programData.serverIdentity = "old";
        programData.joinNonce = "old";
        apply<JoinChallengePacket>(c.bytes);
        EXPECT_EQ(programData.challengeReceived, c.stored);
        EXPECT_EQ(programData.serverIdentity, c.stored ? c.identity : "old");
        EXPECT_EQ(programData.joinNonce, c.stored ? c.nonce : "old");
    }
}

TEST_F(JoinPackets, Answers) {
    struct Case {
        char const* what;
        std::string bytes;
        bool menuDemo;
        bool accepted;
        uint32_t types;
        std::string name;  // "(kept)" when the previous name stays
        std::string error; // the error line, empty for none
        std::string note;  // the main menu note, "(kept)" when unchanged
        bool problem;
    };
    std::string types = std::string("\x02\x00\x00\x00", 4);
    Case cases[] = {
        {"accepted with a name",
         qvl::test::message(ServerPacketId::acceptConnection, "\x01") + types +
             "\x03"
             "Ann",
         false, true, 2, "Ann", "", "Connection accepted, loading...", false},
        {"accepted in 6 bytes", qvl::test::message(ServerPacketId::acceptConnection, "\x01") + types, false, true, 2,
         "(kept)", "", "Connection accepted, loading...", false},
        {"name past the end",
         qvl::test::message(ServerPacketId::acceptConnection, "\x01") + types +
             "\x09"
             "Ann",
         false, true, 2, "(kept)", "", "Connection accepted, loading...", false},
        {"short acceptance", qvl::test::message(ServerPacketId::acceptConnection, std::string("\x01\x02\x00", 3)),
         false, false, 0, "(kept)", "Invalid acceptance packet!", "Connection accepted, loading...", false},
        {"menu demo accepted", qvl::test::message(ServerPacketId::acceptConnection, "\x01") + types, true, true, 2,
         "(kept)", "", "(kept)", false},
        {"version", qvl::test::message(ServerPacketId::acceptConnection, "\x02"), false, false, 0, "(kept)",
         "Server had different version than us!", "Server version mismatch", false},
        {"name used", qvl::test::message(ServerPacketId::acceptConnection, "\x03"), false, false, 0, "(kept)",
         "Someone is already using the name we requested!", "Name already in use!", false},
        {"password", qvl::test::message(ServerPacketId::acceptConnection, "\x04"), false, false, 0, "(kept)",
         "Server refused the password we gave it!", "Wrong password", false},
        {"not vouched", qvl::test::message(ServerPacketId::acceptConnection, "\x05"), true, false, 0, "(kept)",
         "The server's master server wouldn't vouch for our account!", "That server couldn't check your login", true},
        {"accounts only", qvl::test::message(ServerPacketId::acceptConnection, "\x06"), false, false, 0, "(kept)",
         "That server only lets accounts in!", "That server is for logged in players only", false},
        {"code 7", qvl::test::message(ServerPacketId::acceptConnection, "\x07"), false, false, 0, "(kept)", "",
         "(kept)", false},
        {"code 0", qvl::test::message(ServerPacketId::acceptConnection, std::string("\x00", 1)), false, false, 0,
         "(kept)", "", "(kept)", false},
        {"one byte", qvl::test::message(ServerPacketId::acceptConnection), false, false, 0, "(kept)", "", "(kept)",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        programData.inMenuDemo = c.menuDemo;
        programData.joinAccepted = false;
        programData.expectedTypeCount = 0;
        programData.acceptedPlayerName = "before";
        programData.loginNotChecked = false;
        programData.mainMenu->setConnectionNote("(kept)");
        log.clear();
        apply<AcceptConnectionPacket>(c.bytes);
        EXPECT_EQ(programData.joinAccepted, c.accepted);
        EXPECT_EQ(programData.expectedTypeCount, c.types);
        EXPECT_EQ(programData.acceptedPlayerName, c.name == "(kept)" ? "before" : c.name);
        EXPECT_EQ(programData.loginNotChecked, c.problem);
        EXPECT_EQ(note(), c.note);
        EXPECT_EQ(log.errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        EXPECT_EQ(log.has("Join request accepted!"), c.accepted);
    }
}

} // namespace
} // namespace qvl::client

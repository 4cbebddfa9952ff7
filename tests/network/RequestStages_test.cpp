#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "bricks/CapturingNetwork.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/RequestTable.h"
#include "server/ClientData.h"
#include "support/LogCapture.h"

namespace qvl::network {
namespace {

// How far a connection got into the join.
enum class Stage { connected, accepted, joined };

// The server's dispatcher with a handler on every request type that notes what reached it.
class RequestStages : public ::testing::Test {
protected:
    void SetUp() override {
        for (RequestRow const& row : requestTable())
            server.setRequestHandler(
                static_cast<RequestId>(row.type),
                [this](JoinedClient*, Server const*, ENetPacket const* packet) { handled.push_back(packet->data[0]); });
    }
    void TearDown() override {
        for (auto const& peer : peers)
            peer->clientData = nullptr;
    }

    // A connection from `address` at `stage`.
    JoinedClient& connection(Stage stage, std::string const& address = "10.0.0.1") {
        auto record = std::make_shared<JoinedClient>();
        record->address = address;
        if (stage != Stage::connected) {
            players.push_back(std::make_shared<server::ClientData>(record));
            record->name = "Ann";
            record->clientData = players.back().get();
        }
        record->joinDataSent = stage == Stage::joined;
        peers.push_back(record);
        return *record;
    }
    // Hands a request of that type to the dispatcher; true when it reached its handler.
    bool send(JoinedClient& from, RequestId type) {
        handled.clear();
        unsigned char bytes[] = {wireId(type), 0, 0, 0};
        ENetPacket packet{};
        packet.data = bytes;
        packet.dataLength = sizeof(bytes);
        server.switchPacketType(&from, &packet);
        return handled == std::vector<unsigned>{wireId(type)};
    }

    qvl::test::CapturingServer server;
    std::vector<std::shared_ptr<JoinedClient>> peers;
    std::vector<std::shared_ptr<server::ClientData>> players;
    std::vector<unsigned> handled;
    qvl::test::LogCapture log;
};

// A request reaches its handler from its join stage on, and not before: the join request and the
// early appearance and paint choices from any connection, the content offer's requests once the
// join was accepted, the world's request once the join data was sent.
TEST_F(RequestStages, ARequestReachesItsHandlerFromItsStageOn) {
    using enum RequestId;
    struct Case {
        RequestId request;
        Stage stage;
        bool reaches;
    };
    Case const cases[] = {
        {applyConnectionRequest, Stage::connected, true},
        {appearanceChoice, Stage::connected, true},
        {paintChoice, Stage::connected, true},
        {chatMessageSent, Stage::connected, false},
        {movementInputs, Stage::connected, false},
        {plantBrick, Stage::connected, false},
        {serverFileRequest, Stage::connected, false},
        {serverFileResume, Stage::connected, false},
        {clientFinishedLoading, Stage::connected, false},
        {serverFileRequest, Stage::accepted, true},
        {serverFileResume, Stage::accepted, true},
        {plantBrick, Stage::accepted, true},
        {movementInputs, Stage::accepted, true},
        {clientFinishedLoading, Stage::accepted, false},
        {clientFinishedLoading, Stage::joined, true},
        // A repeated join request still goes to its handler, which ignores it.
        {applyConnectionRequest, Stage::joined, true},
    };
    for (Case const& test : cases)
        EXPECT_EQ(send(connection(test.stage), test.request), test.reaches)
            << "request " << unsigned(wireId(test.request)) << " at stage " << int(test.stage);

    // Nothing is held back from a player that has joined, and nothing logged.
    log.clear();
    JoinedClient& joined = connection(Stage::joined);
    for (RequestRow const& row : requestTable())
        EXPECT_TRUE(send(joined, static_cast<RequestId>(row.type))) << row.name;
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Requests that come too early cost one line a connection, however many there are, and are not
// counted as requests of no known type.
TEST_F(RequestStages, EarlyRequestsAreLoggedOnceAConnection) {
    JoinedClient& first = connection(Stage::connected, "10.0.0.1");
    JoinedClient& second = connection(Stage::connected, "10.0.0.2");
    for (int repeat = 0; repeat < 20; repeat++) {
        EXPECT_FALSE(send(first, RequestId::plantBrick));
        EXPECT_FALSE(send(first, RequestId::chatMessageSent));
    }
    EXPECT_FALSE(send(second, RequestId::movementInputs));
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Client 10.0.0.1 sent request 9 (plantBrick) before its join was accepted, "
                                        "dropping it and any more it sends too early",
                                        "Client 10.0.0.2 sent request 7 (movementInputs) before its join was "
                                        "accepted, dropping it and any more it sends too early"}))
        << log.dump();
    EXPECT_EQ(first.invalidRequests, 0u);

    log.clear();
    JoinedClient& loading = connection(Stage::accepted, "10.0.0.3");
    EXPECT_FALSE(send(loading, RequestId::clientFinishedLoading));
    EXPECT_TRUE(log.has("Client 10.0.0.3 sent request 2 (clientFinishedLoading) before it was sent the join data, "
                        "dropping it and any more it sends too early"))
        << log.dump();
}

} // namespace
} // namespace qvl::network

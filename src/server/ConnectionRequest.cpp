/*
 * Takes a connection from its first request to a joined player. applyConnectionRequest checks
 * version, password and account, then refuses, accepts at once, or asks the master server and
 * leaves the connection marked as waiting. acceptClient and refuseUnvouchedJoin both end that
 * wait. acceptClient settles clashes of account and name before it answers, creates the player's
 * record and replays the requests kept meanwhile. sendJoinData sends the type lists separately,
 * once per connection.
 */
#include "server/ConnectionRequest.h"
#include "core/ProtocolIds.h"

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "online/MasterServer.h"
#include "server/ChatRelay.h"
#include "server/ClientData.h"
#include "server/CustomDecalSharing.h"
#include "server/EmitterTypes.h"
#include "server/RequestHandlers.h"
#include "server/ServerDecals.h"
#include "server/ServerFileOffers.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "simulation/DynamicType.h"
#include "simulation/SimClock.h"

namespace qvl::server {

namespace {

constexpr unsigned char protocolVersion = 66;
constexpr size_t longestName = 255;
constexpr char const* guestPrefix = "Guest_";

// Sent as the second byte of the acceptConnection packet, so the numbers are part of the protocol
// and must not be renumbered.
enum JoinResult : unsigned char {
    accepted = 1,
    wrongVersion = 2,
    nameTaken = 3,
    wrongPassword = 4,
    notVouchedFor = 5,
    guestsNotAllowed = 6,
};

// The answer is queued before the kick, so that the player can learn the reason for the refusal.
void refuse(network::JoinedClient* client, JoinResult code) {
    char const answer[] = {char(wireId(ServerPacketId::acceptConnection)), char(code)};
    client->send(answer, sizeof(answer), network::PacketChannel::handshake);
    client->kick(network::KickReason::joinRefused);
}

// The account a logged-in player presents: all zero and no proof for a guest.
struct AccountFields {
    int32_t userId = 0;
    int32_t keyId = 0;
    int64_t issueTime = 0;
    std::string proof;
};

// The account fields after the password, at `reader`'s position: the numbers when the flag is 1
// and all three fit, the proof when it fits too. Anything short leaves the rest empty.
AccountFields readAccountFields(ByteReader& reader) {
    AccountFields account;
    // The checks run in order, so the flag is read only if it is there. The 17 bytes after it are
    // two 4-byte ids, the 8-byte time and the length of the proof.
    if (!reader.has(1) || reader.readU8() != 1 || !reader.has(4 + 4 + 8 + 1))
        return account;
    account.userId = static_cast<int32_t>(reader.readU32());
    account.keyId = static_cast<int32_t>(reader.readU32());
    account.issueTime = static_cast<int64_t>(reader.readU64());
    size_t proofLength = reader.readU8();
    // If 200 bytes of proof are announced and 150 remain, the proof stays empty although the
    // numbers are kept; applyConnectionRequest then treats the player as a guest.
    if (reader.has(proofLength))
        account.proof = reader.readString(proofLength);
    return account;
}

// The early requests kept while the master server was asked, each replayed through its own
// handler as a fresh packet of the same bytes.
void replayEarlyRequests(network::JoinedClient* client, network::Server const* server, ServerProgramData const* pd) {
    // The list is moved out before any handler runs, so nothing a handler does to the client's
    // list can disturb this loop.
    std::vector<std::string> early = std::move(client->earlyRequests);
    client->earlyRequests.clear();
    for (std::string const& bytes : early) {
        if (bytes.empty())
            continue;
        unsigned type = static_cast<unsigned char>(bytes[0]);
        // Only appearance and paint requests are replayed; a kept request of any other type is
        // dropped.
        if (type != network::JoinedClient::appearanceRequestType && type != network::JoinedClient::paintRequestType)
            continue;
        network::EnetPacket packet = network::EnetPacket::make(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet)
            requestHandler(type)(client, server, packet.get(), pd);
    }
}

} // namespace

void applyConnectionRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                            ServerProgramData const* pd) {
    // At least three bytes are needed: request type, version and name length. The reads up to the
    // first has() check rely on this.
    if (!client || !pd || !packet || packet->dataLength <= 2)
        return;
    // One join per connection: a repeat must not make a second player of it.
    if (!client->name.empty() || client->clientData || client->awaitingMaster)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    if (reader.readU8() != protocolVersion) {
        refuse(client, wrongVersion);
        return;
    }
    size_t nameLength = reader.readU8();
    // A name shorter than announced ends the request without an answer. Nothing has been stored on
    // the client yet, so the connection may still send a proper request.
    if (!reader.has(nameLength))
        return;
    std::string name = reader.readString(nameLength);
    std::string password;
    // The password is optional. One that is absent or cut short stays empty, which matters only
    // when the server has a join password.
    if (reader.has(1)) {
        size_t passwordLength = packet->data[reader.position()];
        reader.skip(1);
        if (reader.has(passwordLength))
            password = reader.readString(passwordLength);
    }
    if (!pd->joinPassword.empty()) {
        // A guesser learns nothing from the time a refusal takes, and an address that used up its
        // wrong passwords is refused without its password being compared.
        if (pd->joinPasswordFailures.exhausted(client->address)) {
            refuse(client, wrongPassword);
            info("Client " + client->address + " gave too many wrong passwords, kicking.");
            return;
        }
        if (!equalInConstantTime(password, pd->joinPassword)) {
            refuse(client, wrongPassword);
            info("Client " + client->address + " gave the wrong password, kicking.");
            pd->joinPasswordFailures.recordFailure(client->address);
            return;
        }
        // The right password clears the address's count, so earlier typing mistakes don't add up
        // over several joins.
        pd->joinPasswordFailures.forget(client->address);
    }
    AccountFields account = readAccountFields(reader);
    // Only a listed server with a hosting key can have an account checked; any other takes every
    // player under the name as sent, guests included.
    if (!pd->masterServer || pd->hostingKey.empty() || server->identity.empty()) {
        acceptClient(client, server, pd, name, 0);
        return;
    }
    // Set before the question goes out, so a repeated request is ignored while the answer is
    // pending. The name from the request is not stored here; whoever calls acceptClient later must
    // supply one. The netId goes along to tie the question to this connection.
    if (!account.proof.empty() && account.userId > 0) {
        client->awaitingMaster = true;
        client->masterAskedAt = simulation::simulationNowMS32();
        pd->masterServer->verifyPlayer(pd->hostingKey, account.userId, account.keyId, client->joinIdentity,
                                       client->joinNonce, account.issueTime, account.proof, client->netId);
        info("Asking the master server who " + client->address + " is");
        return;
    }
    // Reached when there is no proof or no positive user id. Where guests are allowed, "Bob" joins
    // as "Guest_Bob", which marks the name as unchecked.
    if (!pd->allowGuests) {
        refuse(client, guestsNotAllowed);
        info("Client " + client->address + " isn't logged in, and guests aren't allowed here, kicking.");
        return;
    }
    acceptClient(client, server, pd, guestPrefix + name, 0);
}

void refuseUnvouchedJoin(network::JoinedClient* client) {
    client->awaitingMaster = false;
    refuse(client, notVouchedFor);
}

void acceptClient(network::JoinedClient* client, network::Server const* server, ServerProgramData const* pd,
                  std::string const& givenName, int accountId) {
    client->awaitingMaster = false;
    client->accountId = accountId;
    // A name of 255 bytes grows to 261 with the guest prefix and is cut back to 255 here. This
    // comes before the name comparison, so that the comparison sees the name as it will be stored.
    std::string name = givenName.substr(0, longestName);

    // The newer join wins for an account, whereas for a name the connection that already has it
    // wins. Account 0 is left out because all guests and unchecked players share it. The loop
    // walks server->clients while kicking, so kick must not remove entries from that list.
    if (accountId > 0)
        for (auto const& other : server->clients)
            if (other.get() != client && other->peer && other->accountId == accountId) {
                info("Account " + std::to_string(accountId) + " joined from " + client->address +
                     ", kicking the connection it already had from " + other->address);
                other->kick(network::KickReason::sameAccountJoined);
            }
    // The comparison is exact, so names differing only in case can coexist. Connections without a
    // peer don't block a name.
    for (auto const& other : server->clients)
        if (other.get() != client && other->peer && other->name == name) {
            refuse(client, nameTaken);
            info("Client " + client->address + " choose already used name " + escapeForLog(name) + ", kicking.");
            return;
        }

    // The count is the number of type packets that sendJoinData later sends from the same list.
    // The name is returned because it may differ from the requested one through the prefix or the
    // cut.
    ByteWriter answer;
    answer.writeU8(wireId(ServerPacketId::acceptConnection));
    answer.writeU8(accepted);
    answer.writeU32(static_cast<uint32_t>(pd->netTypes.size()));
    answer.writeShortString(name);
    client->send(answer.data().data(), static_cast<unsigned>(answer.size()), network::PacketChannel::handshake);
    // From here on the filled name makes applyConnectionRequest ignore further join requests from
    // this connection.
    client->name = name;
    if (accountId > 0)
        info("Client joined as " + escapeForLog(name) + ", account " + std::to_string(accountId));
    else
        info("Client joined as guest with name " + escapeForLog(name));
    server->broadcastChat(name + " connected.");
    // The record must exist before the replay, because the early requests concern appearance and
    // paint, which are kept in ClientData.
    pd->makeClient(client->self);
    replayEarlyRequests(client, server, pd);

    server::sendCustomDecalsAllowed(pd, client);
    server::sendServerFileTicket(pd, client);
    server::sendServerFileList(pd, client);
}

void sendJoinData(ServerProgramData const* pd, network::JoinedClient* client) {
    if (!pd || !client || client->joinDataSent)
        return;
    // Set before anything is sent, so a second call does nothing and no type list goes out twice.
    client->joinDataSent = true;
    server::sendSoundTypes(pd, client);
    sendChatSuggestions(pd, client);
    if (pd->bricks)
        pd->bricks->sendSpecialTypes(client);
    pd->printTypes.sendTypes(client);
    server::sendParticleEmitterTypes(pd, client);
    server::sendDecalTypes(pd, client);
    server::sendCustomDecals(pd, client);
    for (auto const& type : pd->netTypes) {
        std::string bytes = type->createTypePacket();
        client->send(bytes.data(), static_cast<unsigned>(bytes.size()), network::PacketChannel::handshake);
    }
}

} // namespace qvl::server

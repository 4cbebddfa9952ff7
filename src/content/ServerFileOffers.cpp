/*
 * Answers the file step of a join with an empty offer and then lets the join go on. The client's
 * request, whatever ids it names, leads straight to sendJoinData, while the ticket and resume
 * functions send nothing.
 */
#include "content/ServerFileOffers.h"

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "network/ConnectionRequest.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"

namespace qvl::content {

namespace {

constexpr unsigned char fileListPacketType = 49;

} // namespace

void sendServerFileTicket(server::ServerProgramData const*, network::JoinedClient*) {}

void sendServerFileList(server::ServerProgramData const*, network::JoinedClient* client) {
    ByteWriter writer;
    writer.writeU8(fileListPacketType);
    writer.writeU32(0);
    writer.writeU8(0);
    client->send(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::handshake);
}

void serverFileRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                       void const* programData) {
    // Three bytes hold the type and the 16-bit count, the least the reads below need. Testing
    // joinDataSent keeps a late request from sending the join data again.
    if (!client || !packet || packet->dataLength < 3 || client->joinDataSent)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    uint16_t count = reader.readU16();
    // A count of 2 needs 4 bytes of ids, 7 in the whole packet; a shorter one is dropped.
    if (!reader.canHold(count, 2))
        return;
    if (!client->clientData)
        return;
    // No file is offered, so every id is dropped and nothing is left to send.
    network::sendJoinData(programData, client);
}

void serverFileResume(network::JoinedClient* client, network::Server const*, ENetPacket const*, void const*) {
    if (!client || client->joinDataSent || !client->clientData || !client->clientData->sendingFiles)
        return;
    // A transfer never starts while no file is offered.
}

} // namespace qvl::content

/*
 * Binds one ENet peer to the server's record of it and turns chat, prints and vignettes into
 * packets. The typed senders serialise their fields and pass through the virtual packet overload,
 * which ends in trySend, where ENet is called. All of this hangs on `peer`: kick, detachPeer and
 * destruction set it to null, after which sends are dropped and no second disconnect is requested.
 */
#include "network/JoinedClient.h"

#include <algorithm>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "network/EnetHost.h"
#include "network/EnetPacket.h"

namespace qvl::network {

namespace {

// A peer still connecting, or already asked to disconnect later, is in another state and counts as
// not connected.
bool peerConnected(ENetPeer const* peer) { return peer && peer->state == ENET_PEER_STATE_CONNECTED; }

} // namespace

JoinedClient::JoinedClient(ENetEvent& event, unsigned netId, uint16_t hostingClientPort) : netId(netId) {
    char text[256] = {};
    // ENet returns 0 on success. On failure `address` stays empty, so the record cannot be taken
    // for the hosting client.
    if (enet_address_get_host_ip(&event.peer->address, text, sizeof(text)) == 0)
        address = text;
    port = event.peer->address.port;
    isLocal = isHostingClient(address, port, hostingClientPort);
    connectedAtMs = getTicksMS();
    peer = event.peer;
    // ENet keeps this raw pointer, so the record must stay where it is while linked; the deleted
    // copy operations rule out moves too.
    peer->data = this;
}

JoinedClient::~JoinedClient() {
    if (peer) {
        // Unlinked first, since the peer outlives this record until the disconnect completes and
        // must not lead back to freed memory.
        peer->data = nullptr;
        enet_peer_disconnect_later(peer, static_cast<enet_uint32>(KickReason::ordinary));
        peer = nullptr;
    }
}

bool JoinedClient::trySend(ENetPacket* packet, PacketChannel channel) const {
    if (!packet || !peerConnected(peer))
        return false;
    AnySizeSends anySize(peer->host);
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) {
        LogScope scope("JoinedClient::send");
        error("enet_peer_send failed");
        return false;
    }
    return true;
}

void JoinedClient::send(ENetPacket* packet, PacketChannel channel) const { trySend(packet, channel); }

void JoinedClient::send(EnetPacket packet, PacketChannel channel) const {
    // Through the virtual overload, so that a capturing record sees it too; the holder then
    // destroys the packet unless a peer queued it.
    send(packet.get(), channel);
}

void JoinedClient::send(char const* data, unsigned length, PacketChannel channel) const {
    // Tested before the packet is made, so nothing is allocated in vain. A capturing override
    // therefore sees nothing from this overload without a connected peer, whereas sendChat and the
    // prints reach it even then.
    if (!peerConnected(peer))
        return;
    EnetPacket packet = EnetPacket::make(data, length, packetFlagsFor(channel));
    if (!packet) {
        LogScope scope("JoinedClient::send");
        error("enet_packet_create failed");
        return;
    }
    send(std::move(packet), channel);
}

void JoinedClient::sendChat(std::string text) const {
    ByteWriter writer;
    writer.writeU8(chatPacketType);
    writer.writeShortString(text);
    send(EnetPacket::make(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE), PacketChannel::events);
}

ENetPacket* JoinedClient::makeCenterPrintPacket(std::string text, unsigned durationMs, float red, float green,
                                                float blue, bool bottom) {
    ByteWriter writer;
    writer.writeU8(bottom ? bottomPrintPacketType : centerPrintPacketType);
    // 90000 ms goes out as 60000; 5000 stays 5000.
    writer.writeU32(std::min(durationMs, maxPrintMs));
    writer.writeF32(red);
    writer.writeF32(green);
    writer.writeF32(blue);
    writer.writeShortString(text);
    return enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
}

void JoinedClient::sendPrint(std::string text, unsigned durationMs, float red, float green, float blue,
                             bool bottom) const {
    if (ENetPacket* packet = makeCenterPrintPacket(std::move(text), durationMs, red, green, blue, bottom))
        send(EnetPacket(packet), PacketChannel::events);
}

void JoinedClient::sendCenterPrint(std::string text, unsigned durationMs, float red, float green, float blue) const {
    sendPrint(std::move(text), durationMs, red, green, blue, false);
}

void JoinedClient::sendBottomPrint(std::string text, unsigned durationMs, float red, float green, float blue) const {
    sendPrint(std::move(text), durationMs, red, green, blue, true);
}

void JoinedClient::sendVignette(float red, float green, float blue, float alpha, float strength,
                                unsigned durationMs) const {
    // One type byte, five floats and the duration make 25 bytes.
    ByteWriter writer;
    writer.writeU8(vignettePacketType);
    for (float value : {red, green, blue, alpha, strength})
        writer.writeF32(value);
    writer.writeU32(durationMs);
    send(writer.data().data(), static_cast<unsigned>(writer.size()), PacketChannel::events);
}

void JoinedClient::kick(KickReason reason) {
    if (peer)
        enet_peer_disconnect_later(peer, static_cast<enet_uint32>(reason));
    peer = nullptr;
}

void JoinedClient::keepEarlyRequest(unsigned char const* data, size_t length) {
    if (!data || length == 0)
        return;
    std::string bytes(reinterpret_cast<char const*>(data), length);
    // The first byte is the request type, and the length check above guarantees it exists. With
    // types A and B kept, a second A replaces the first in its place, so the list stays at two
    // entries.
    for (std::string& kept : earlyRequests)
        if (!kept.empty() && kept[0] == bytes[0]) {
            kept = std::move(bytes);
            return;
        }
    earlyRequests.push_back(std::move(bytes));
}

bool JoinedClient::isHostingClient(std::string const& address, uint16_t port, uint16_t hostingClientPort) {
    // With a hosting port of 50000, a loopback peer on 50000 matches and one on 50001 does not.
    return hostingClientPort != 0 && port == hostingClientPort && address == "127.0.0.1";
}

void JoinedClient::logRequestProblem(std::string const& line, bool isError) {
    double const now = getTicksMS();
    // Taken before the new line is offered, so the summary is written ahead of it. It goes out at
    // the current line's level, whatever level the held lines had.
    std::string const summary = requestLog.takeSummary(now);
    auto const& write = isError ? error : debug;
    if (!summary.empty())
        write("Client " + address + ": " + summary);
    if (requestLog.allow(now))
        write(line);
}

void JoinedClient::logHeldRequestProblems() {
    std::string const summary = requestLog.takeSummary(getTicksMS());
    if (!summary.empty())
        error("Client " + address + ": " + summary);
    // The window still open when the connection ended.
    if (uint64_t const held = requestLog.suppressed(); held > 0)
        error("Client " + address + ": " + std::to_string(held) +
              (held == 1 ? " more line like these was" : " more lines like these were") + " not logged");
}

void JoinedClient::detachPeer() {
    // A slot already linked to another record keeps its link.
    if (peer && peer->data == this)
        peer->data = nullptr;
    peer = nullptr;
}

} // namespace qvl::network

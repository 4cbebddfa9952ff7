#include "server/VoiceRelay.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <enet/enet.h>
#include <glm/geometric.hpp>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"

namespace qvl::server {

namespace {

constexpr unsigned char talkerNameKind = 1;
constexpr unsigned char locationAtPoint = 1;
constexpr unsigned char locationOnDynamic = 2;
constexpr size_t voiceHeaderBytes = 4;
constexpr size_t longestFrame = 400;
constexpr unsigned char endOfBurst = 1;
// Frames stop without an end flag when a client loses its connection or its microphone.
constexpr uint32_t quietAfterMs = 499;

// The player's body: the first controller's while it lives, else the first controlled dynamic.
std::shared_ptr<simulation::Dynamic> playerOf(ClientData const& data) {
    if (!data.controllers.empty())
        if (auto body = data.controllers.front().target.lock())
            return body;
    if (!data.controlledDynamics.empty())
        return data.controlledDynamics.front();
    return nullptr;
}

bool finiteVoicePosition(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Where a listener hears from: its camera, else its body.
bool listenerPosition(ClientData const& data, glm::vec3& out) {
    if (!data.controllers.empty()) {
        out = data.controllers.front().cameraPosition;
        return true;
    }
    if (auto body = playerOf(data)) {
        out = simulation::toGlm(body->getPosition());
        return true;
    }
    return false;
}

// Fires a talking event with the player's table as its one value.
void fireTalking(ServerProgramData const& pd, std::shared_ptr<network::JoinedClient> const& client, char const* name) {
    if (!pd.lua || !pd.scripts || !client)
        return;
    pd.scripts->raise(name, ScriptValue::player(client));
}

void sendTalkerName(network::JoinedClient const& listener, network::JoinedClient const& speaker) {
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::voiceStatus));
    writer.writeU8(talkerNameKind);
    writer.writeU32(speaker.netId);
    writer.writeShortString(speaker.name);
    listener.send(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
}

} // namespace

void voiceFrame(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                ServerProgramData const* pd) {
    if (!client || !pd || !packet || packet->dataLength < voiceHeaderBytes ||
        packet->dataLength > voiceHeaderBytes + longestFrame)
        return;
    if (!client->clientData || ClientData::of(client->clientData)->voiceMuted)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> speaker = ClientData::of(client->clientData)->self;
    if (!keep || !speaker)
        return;

    // Frames beyond what a microphone makes would reach every listener in range: dropped.
    if (!speaker->voiceAllowance.take(serverTicksMS()))
        return;
    speaker->lastVoiceMs = serverTicksMS();
    unsigned char flags = packet->data[1];
    bool end = (flags & endOfBurst) != 0;
    if (speaker->talking == end) {
        speaker->talking = !end;
        fireTalking(*pd, keep, end ? "ClientStopTalking" : "ClientStartTalking");
        if (speaker->voiceMuted)
            return;
    }
    float range = pd->voiceRange;
    if (!(range > 0))
        return;

    glm::vec3 from;
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::voiceFrameFromServer));
    writer.writeU32(keep->netId);
    writer.writeU8(flags);
    writer.writeBytes(packet->data + 2, 2); // the sequence number as it came
    if (auto body = playerOf(*speaker)) {
        from = simulation::toGlm(body->getPosition());
        writer.writeU8(locationOnDynamic);
        writer.writeU32(body->getID());
    } else if (!speaker->controllers.empty()) {
        from = speaker->controllers.front().cameraPosition;
        writer.writeU8(locationAtPoint);
        writer.writeF32(from.x);
        writer.writeF32(from.y);
        writer.writeF32(from.z);
    } else {
        return;
    }
    if (!finiteVoicePosition(from))
        return;
    writer.writeBytes(packet->data + voiceHeaderBytes, packet->dataLength - voiceHeaderBytes);

    network::EnetPacket frame = network::EnetPacket::make(writer.data().data(), writer.size(),
                                                          network::packetFlagsFor(network::PacketChannel::voice));
    if (!frame)
        return;
    // A snapshot: sends never change the list, but nothing here relies on that.
    std::vector<std::shared_ptr<ClientData>> players = pd->clients;
    for (auto const& listener : players) {
        if (!listener || listener == speaker || !listener->client)
            continue;
        glm::vec3 at;
        // Compared so that a position that is not a number is out of range too.
        if (!listenerPosition(*listener, at) || !(glm::distance(from, at) <= range))
            continue;
        if (listener->knownTalkers.insert(keep->netId).second)
            sendTalkerName(*listener->client, *keep);
        listener->client->send(frame.get(), network::PacketChannel::voice);
    }
    // Destroyed here when no listener queued it; ENet frees it after the last send otherwise.
}

void endQuietTalkers(ServerProgramData const& pd) {
    uint32_t now = serverTicksMS();
    auto quiet = [now](std::shared_ptr<ClientData> const& player) {
        return player && player->talking && now - player->lastVoiceMs > quietAfterMs;
    };
    // Every tick asks, and hardly ever is anyone to be ended: the copy is made only then.
    if (std::none_of(pd.clients.begin(), pd.clients.end(), quiet))
        return;
    std::vector<std::shared_ptr<ClientData>> players = pd.clients; // listeners may disconnect players
    for (auto const& player : players) {
        if (!quiet(player))
            continue;
        player->talking = false;
        fireTalking(pd, player->client, "ClientStopTalking");
    }
}

} // namespace qvl::server

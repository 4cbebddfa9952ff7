/*
 * Turns the decal types and decals held in the server's program data into packets, either for one
 * client or as a broadcast. Types go out singly, while decals share one batching helper that reads
 * them through a callback. The two decal senders are tied together by `newDecals`: what the
 * single-client path leaves out is what the next broadcast delivers, after which that list is
 * emptied.
 */
#include "server/ServerDecals.h"

#include <algorithm>
#include <functional>

#include "bricks/BrickHolder.h"
#include "network/DecalMessage.h"
#include "network/JoinedClient.h"
#include "network/Server.h"

namespace qvl::server {

namespace {

using server::ServerProgramData;

// A decal whose brick casts to this value hangs on no brick, so the removal sweep keeps it.
constexpr uint32_t noBrick = 4294967295u;

// Decals packets of at most 30 records, each with the current maximum, handed to `send`.
void sendDecalRecords(ServerProgramData const& data, size_t count,
                      std::function<environment::WorldDecal const&(size_t)> const& decalAt,
                      std::function<void(std::string const&)> const& send) {
    network::DecalMessage message;
    message.form = network::DecalMessage::decals;
    message.maxDecals = static_cast<uint16_t>(data.maxDecals);
    // With 30 records to a packet, 70 decals go out as 30, 30 and 10; a count of zero sends
    // nothing.
    for (size_t first = 0; first < count; first += network::DecalMessage::recordsPerPacket) {
        size_t records = std::min(network::DecalMessage::recordsPerPacket, count - first);
        // The one message is reused, so without this each packet would repeat the records before
        // it.
        message.list.clear();
        for (size_t index = first; index < first + records; index++)
            message.list.push_back(decalAt(index));
        send(message.write());
    }
}

} // namespace

std::string makeDecalTypePacket(uint16_t id, ServerProgramData::DecalType const& type) {
    network::DecalMessage message;
    message.form = network::DecalMessage::type;
    message.typeId = id;
    message.name = type.name;
    message.material = type.material;
    return message.write();
}

void sendDecalTypes(ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !client)
        return;
    for (size_t id = 0; id < data->decalTypes.size(); id++) {
        // The id on the wire is the type's index in the vector, cut to 16 bits.
        std::string packet = makeDecalTypePacket(static_cast<uint16_t>(id), data->decalTypes[id]);
        client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::handshake);
    }
}

void sendDecals(ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !client)
        return;
    // Counts on the new decals being the tail of `decals`: with 100 decals of which 8 are new,
    // indices 0 to 91 go out. The comparison keeps the unsigned subtraction from wrapping.
    size_t older = data->decals.size() > data->newDecals.size() ? data->decals.size() - data->newDecals.size() : 0;
    sendDecalRecords(
        *data, older, [data](size_t index) -> environment::WorldDecal const& { return data->decals[index]; },
        [client](std::string const& packet) {
            client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::bricks);
        });
}

void sendNewDecals(ServerProgramData* data, network::Server const* server) {
    if (!data)
        return;
    // Decals only ever name bricks that were there when they were added, so while the store
    // removed nothing their bricks are all still there.
    if (data->bricks &&
        (data->decalBricksChecked != data->bricks || data->decalBrickRemovals != data->bricks->removalCount())) {
        // Noting the store and its removal count lets later calls skip the sweep until either
        // differs.
        data->decalBricksChecked = data->bricks;
        data->decalBrickRemovals = data->bricks->removalCount();
        bricks::BrickHolder const& bricks = *data->bricks;
        auto gone = [&bricks](environment::WorldDecal const& decal) {
            return static_cast<uint32_t>(decal.brick) != noBrick && !bricks.find(static_cast<uint32_t>(decal.brick));
        };
        data->decals.erase(std::remove_if(data->decals.begin(), data->decals.end(), gone), data->decals.end());
    }
    // Without a server nothing is sent, yet the new decals and the changed flag are still cleared
    // below.
    auto send = [server](std::string const& packet) {
        if (server)
            server->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::bricks);
    };
    sendDecalRecords(
        *data, data->newDecals.size(),
        [data](size_t index) -> environment::WorldDecal const& { return data->newDecals[index]; }, send);
    data->newDecals.clear();
    if (data->maxDecalsChanged) {
        data->maxDecalsChanged = false;
        // The empty record list makes this packet carry just the maximum, so a change reaches
        // clients even when no decal was added.
        network::DecalMessage message;
        message.form = network::DecalMessage::decals;
        message.maxDecals = static_cast<uint16_t>(data->maxDecals);
        send(message.write());
    }
}

} // namespace qvl::server

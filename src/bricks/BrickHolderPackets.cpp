// What the server's store sends, to whom and when: AddBricks (17), RemoveBricks (18) and
// SpecialBrickTypes (29). Their bytes are written by the messages, which also read them.
#include "bricks/BrickHolder.h"

#include <algorithm>

#include <enet/enet.h>

#include "bricks/AddBricksMessage.h"
#include "bricks/BrickTypes.h"
#include "bricks/RemoveBricksMessage.h"
#include "bricks/SpecialBrickTypesMessage.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "network/Server.h"

namespace qvl::bricks {

namespace {

// The most special types one catalogue can name: type numbers are 16-bit and 0 means basic.
constexpr size_t maxSpecialTypes = 65534;

ENetPacket* makePacket(ByteWriter const& writer) {
    return enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
}

} // namespace

void BrickHolder::sendAll(network::JoinedClient const* client) const {
    std::vector<Brick const*> list;
    list.reserve(bricks.size());
    for (auto const& brick : bricks)
        list.push_back(brick.get());
    for (ENetPacket* packet : AddBricksMessage::makePackets(list))
        client->send(network::EnetPacket(packet), network::PacketChannel::bricks);
}

void BrickHolder::sendRecent() {
    if (!server)
        return;
    if (server->getNumClients() == 0) {
        // Whoever joins later gets every brick through sendAll.
        forgetPending();
        removedQuietly.clear();
        removedWithEffect.clear();
        return;
    }
    auto broadcast = [this](std::vector<ENetPacket*> const& packets) {
        for (ENetPacket* packet : packets)
            server->broadcast(packet, network::PacketChannel::bricks);
    };
    // Removals go first, so that within a tick no client sees a change after its removal.
    broadcast(RemoveBricksMessage::makePackets(removedQuietly, false));
    broadcast(RemoveBricksMessage::makePackets(removedWithEffect, true));
    removedQuietly.clear();
    removedWithEffect.clear();

    std::vector<Brick const*> changed;
    changed.reserve(pending.size());
    for (uint32_t id : pendingOrder)
        if (pending.count(id))
            if (Brick const* brick = find(id))
                changed.push_back(brick);
    forgetPending();
    broadcast(AddBricksMessage::makePackets(changed));
}

void BrickHolder::forgetPending() {
    // clear() wipes the whole bucket array, however few ids it holds: after a load queued a
    // million ids that would cost a millisecond on every tick. A set grown far past what it holds
    // now is given back instead, and an empty one is left alone.
    if (pending.bucket_count() > pendingKeptBuckets && pending.bucket_count() > 8 * pending.size()) {
        std::unordered_set<uint32_t>().swap(pending);
        std::vector<uint32_t>().swap(pendingOrder);
        return;
    }
    if (!pending.empty())
        pending.clear();
    pendingOrder.clear();
}

void BrickHolder::sendSpecialTypes(network::JoinedClient const* client) const {
    if (!types || types->specials.empty())
        return;
    size_t count = std::min(types->specials.size(), maxSpecialTypes);
    SpecialBrickTypesMessage message;
    size_t bytes = SpecialBrickTypesMessage::headerBytes;
    auto send = [&]() {
        ByteWriter writer;
        message.write(writer);
        client->send(network::EnetPacket(makePacket(writer)), network::PacketChannel::handshake);
        message.entries.clear();
        bytes = SpecialBrickTypesMessage::headerBytes;
    };
    for (size_t index = 0; index < count; index++) {
        std::string name = types->specials[index]->name.substr(0, 255);
        size_t entryBytes = SpecialBrickTypesMessage::entryBytes(name);
        if (!message.entries.empty() && bytes + entryBytes > SpecialBrickTypesMessage::maxBytes)
            send();
        message.entries.push_back({static_cast<uint16_t>(index + 1), std::move(name)});
        bytes += entryBytes;
    }
    if (!message.entries.empty())
        send();
}

} // namespace qvl::bricks

// The tick's item step: display items turn, carried items follow their holders, items of
// holders that went drop where they are, and every queued item's state goes out as packet 32.
#include <algorithm>

#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "simulation/Item.h"

namespace qvl::server {

namespace {

// Keeps a held item (out of the physics world) at its holder's position, turned as it is.
void moveToHolder(simulation::Item& item, simulation::Dynamic const& holder) {
    if (btRigidBody* body = item.getBody()) {
        btTransform transform = body->getWorldTransform();
        transform.setOrigin(holder.getPosition());
        body->setWorldTransform(transform);
    }
}

} // namespace

void LoopServer::updateItems() {
    if (!state.dynamics)
        return;
    for (auto const& dynamic : state.dynamics->objects)
        if (dynamic->getKind() == 1)
            static_cast<simulation::Item&>(*dynamic).turnDisplay(state.wavePhase);

    for (auto const& player : state.clients) {
        std::shared_ptr<simulation::Dynamic> carrier =
            player->controllers.empty() ? nullptr : player->controllers.front().target.lock();
        int32_t carrierId = carrier ? static_cast<int32_t>(carrier->getID()) : -1;
        for (auto const& slot : player->inventory) {
            std::shared_ptr<simulation::Item> item = slot.lock();
            if (!item)
                continue;
            if (carrier)
                moveToHolder(*item, *carrier);
            if (item->lastSentHolderId != carrierId || item->lastSentEquipped != item->isEquipped())
                state.markItemChanged(item);
        }
    }

    auto& held = state.botHeldItems;
    for (size_t i = 0; i < held.size();) {
        std::shared_ptr<simulation::Item> item = held[i].lock();
        if (!item) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (std::shared_ptr<simulation::Dynamic> holder = item->dynamicHolder.lock()) {
            moveToHolder(*item, *holder);
            if (item->lastSentHolderId != static_cast<int32_t>(holder->getID()) ||
                item->lastSentEquipped != item->isEquipped())
                state.markItemChanged(item);
            i++;
            continue;
        }
        // The holder went: the item drops where it hung, and this tick tells everyone.
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        item->dynamicHolder.reset();
        btTransform where = item->getBody() ? item->getBody()->getWorldTransform() : btTransform::getIdentity();
        item->returnToWorld(where);
        state.markItemChanged(item);
    }

    for (auto const& queued : state.changedItems)
        if (std::shared_ptr<simulation::Item> item = queued.lock()) {
            item->statePacketQueued = false;
            std::string packet = item->makeStatePacket();
            server->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
        }
    state.changedItems.clear();
}

} // namespace qvl::server

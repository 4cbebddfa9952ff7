/*
 * Feeds the world's bricks to a joining player in batches, resuming at a list position shared with
 * the store. Each batch becomes packets whose bytes are charged to the tick's allowance and
 * tracked while held.
 */
#include "server/BrickStream.h"

#include <algorithm>
#include <vector>

#include <enet/enet.h>

#include "bricks/AddBricksMessage.h"
#include "bricks/BrickHolder.h"
#include "core/GlobalStartup.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"

namespace qvl::server {

BrickStream::BrickStream(bricks::BrickHolder& store) : walk(store.startListWalk()) {}

bool BrickStream::send(bricks::BrickHolder const& store, network::JoinedClient const& client, uint64_t aheadBytes,
                       uint64_t& allowance, double stopAtMs) {
    auto const& list = store.getBricks();
    std::vector<bricks::Brick const*> run;
    run.reserve(bricks::AddBricksMessage::maxBricks);
    // The limits are checked between batches, so the last batch may overshoot them.
    while (*walk < list.size() && held.bytes() < aheadBytes && allowance > 0 && client.peer &&
           getTicksMS() < stopAtMs) {
        size_t const end = std::min(list.size(), *walk + bricks::AddBricksMessage::maxBricks);
        run.clear();
        for (size_t index = *walk; index < end; index++)
            run.push_back(list[index].get());
        *walk = end;
        for (ENetPacket* packet : bricks::AddBricksMessage::makePackets(run)) {
            // Stops at zero instead of wrapping: 500 bytes left and a 1200-byte packet leave 0.
            allowance -= std::min<uint64_t>(allowance, packet->dataLength);
            held.track(packet);
            client.send(network::EnetPacket(packet), network::PacketChannel::bricks);
        }
    }
    return *walk >= list.size();
}

} // namespace qvl::server

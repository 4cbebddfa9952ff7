#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "network/PacketBytesHeld.h"

namespace qvl::bricks {
class BrickHolder;
}
namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

// The brick store sent to one joining player a little at a time: every tick tops up the
// AddBricks packets the player holds queued (or unacknowledged) to a few ticks' worth, in the
// store's list order, instead of queuing the whole world at once. A world of a million bricks
// is seventeen thousand reliable packets; queued at once they would stall the join tick, hold
// their bytes for as long as the player takes to read them, keep the player's other packets
// waiting behind them and make ENet walk all of them on every service.
//
// Changes to the store while the stream runs reach the player through the ordinary per-tick
// broadcast (the player's join data was sent), and a brick the list walk would miss after a
// removal is queued as a change by the store (BrickHolder::startListWalk). A brick sent both ways
// is simply applied again. Main thread only.
class BrickStream {
public:
    // How many ticks of a player's update budget of brick packets a joining player may hold
    // queued. Eight ticks of the default budget fill ENet's window of unacknowledged data, so the
    // stream runs as fast as the player acknowledges, and nothing much waits behind it.
    static constexpr uint64_t aheadTicks = 8;
    // What one tick may make of brick packets for all the joining players together, in ticks of
    // the default update budget: one player's stream fits whole, and many players joining at once
    // share it instead of each making its own part. At the default budget it is a million and a
    // half bytes a tick, sixty megabytes a second: a third of that held 31 players joining at once
    // to half the rate they can take, while the tick had room to spare. `tickShareMs` keeps the
    // tick's other work on time where making the packets is slower than that.
    static constexpr uint64_t tickShareTicks = 192;
    // How long one tick may spend making brick packets for the joining players, in milliseconds
    // of the 25 ms tick: the rest is the simulation's, the updates' and ENet's sending.
    static constexpr double tickShareMs = 6.0;

    explicit BrickStream(bricks::BrickHolder& store);

    // Queues the next packets for the player while the stream's packets it still holds stay
    // under `aheadBytes` and `allowance` (the bytes this tick may still make for all streams) is
    // not spent, and the clock (getTicksMS) has not reached `stopAtMs`; takes what it queued off
    // `allowance`. True once the last brick was queued.
    bool send(bricks::BrickHolder const& store, network::JoinedClient const& client, uint64_t aheadBytes,
              uint64_t& allowance, double stopAtMs);
    // The bytes of this stream's packets that ENet still holds for the player.
    uint64_t bytesHeld() const { return held.bytes(); }
    // The index in the store's list of the next brick to send.
    size_t position() const { return *walk; }

private:
    std::shared_ptr<size_t> walk;
    network::PacketBytesHeld held;
};

} // namespace qvl::server

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/ProtocolIds.h"
#include "network/PendingObjectUpdate.h"
#include "simulation/SimObject.h"

namespace qvl::network {

class JoinedClient;
class Server;

// One replication pass of a server registry, over the registry's own buffers (so their storage
// is reused from pass to pass): creations (packet 3) and removals (packet 5) to every player
// that has its join data, then each player's updates (packet 4) by distance band within its
// budget for the tick. ObjHolder::sendRecent drives it. Main thread only.
class ReplicationPass {
public:
    // The largest sum of records (with their id codes) in one packet, and of records in one.
    static constexpr size_t mostRecordBytes = 1380;
    static constexpr size_t mostRecords = 255;
    static constexpr size_t headerBytes = 3;
    static constexpr unsigned char creationType = wireId(ServerPacketId::addSimObjects);
    static constexpr unsigned char updateType = wireId(ServerPacketId::updateSimObjects);
    static constexpr unsigned char removalType = wireId(ServerPacketId::deleteSimObjects);

    struct Buffers {
        std::vector<unsigned char>& updateBytes;
        std::vector<PendingObjectUpdate>& pendingUpdates;
        std::vector<uint32_t>& nearUpdates;
        std::vector<uint32_t>& midUpdates;
        std::vector<uint32_t>& farUpdates;
        std::array<uint32_t, 3>& walkFrom; // per band, where every player's walk begins
    };

    ReplicationPass(Server const& server, simulation::SimObjectType kind, Buffers buffers, uint32_t passCounter);

    static bool anyoneConnected(Server const& server);
    // Whether the kind's pass is due (at most one per 25 ms; the kind's first call only starts
    // its clock). The clock is process-wide per kind.
    static bool due(simulation::SimObjectType kind);
    // Tests: forget every kind's clock; and the clock itself (milliseconds), replaceable.
    static void resetClocks();
    static std::function<double()> clock;

    void sendCreations(std::span<simulation::SimObject* const> created);
    void sendRemovals(std::vector<uint32_t> const& removed);
    // Empties the update buffers, takes one object's update record, then serves every player.
    void beginUpdates();
    void collect(simulation::SimObject& object);
    // Serves every player, then moves each band's walk start on to the first update that the
    // player who got least far in the band was not sent.
    void serveClients();
    // The updates of this pass for one player, spending its budget.
    void serveClient(JoinedClient& client);

    // Splits objects into creation packets (3) of at most 1380 bytes of records and 255 records
    // and hands each to `send`. A record too large for any packet is skipped with an error line
    // naming its kind and id; the ones after it still go out.
    static void writeCreationPackets(simulation::SimObjectType kind, std::span<simulation::SimObject* const> objects,
                                     std::function<void(unsigned char const*, size_t)> const& send);
    // "dynamic", "static object", ...
    static char const* kindName(simulation::SimObjectType kind);

private:
    // Sends one band's entries (band 0 near, 1 mid, 2 far) as far as the player's budget lasts,
    // from the band's walk start, and asks the objects it could not send for a full update in
    // the next pass.
    void sendBand(JoinedClient& client, std::vector<uint32_t> const& band, unsigned bandIndex, unsigned intervalFactor);

    Server const& server;
    simulation::SimObjectType kind;
    Buffers buffers;
    uint32_t passCounter;
    // Per band, the first update not sent to the player who got least far (by id from the
    // band's walk start), among players who were sent some of the band but not all of it.
    std::array<std::optional<uint32_t>, 3> nextWalkFrom;
    std::vector<unsigned char> packet; // reused within the pass
};

} // namespace qvl::network

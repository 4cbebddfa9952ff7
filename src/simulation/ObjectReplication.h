#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "simulation/SimObject.h"

namespace qvl::simulation {

// The server side of a registry (ObjHolder): what tells the players of its objects' creations,
// removals and updates. The network layer provides it (network::ServerReplication); a client's
// registry has none and queues nothing. Main thread only.
class ObjectReplication {
public:
    virtual ~ObjectReplication() = default;

    // Whether any player is connected: without one the registry empties its queues unsent.
    virtual bool anyoneConnected() const = 0;
    // Whether the kind's pass is due now.
    virtual bool due(SimObjectType kind) = 0;
    // One pass: `beginPass` sends the creations and removals to every player that has its join
    // data, each object handed to `collect` then has its update taken, and `finishPass` sends
    // every player the updates of the pass by distance within its budget.
    virtual void beginPass(SimObjectType kind, std::span<SimObject* const> created,
                           std::vector<uint32_t> const& removed) = 0;
    virtual void collect(SimObject& object) = 0;
    virtual void finishPass() = 0;
    // A joining player's whole world: the objects in creation packets handed to `send`.
    virtual void writeCreationPackets(SimObjectType kind, std::span<SimObject* const> objects,
                                      std::function<void(unsigned char const*, size_t)> const& send) = 0;
};

} // namespace qvl::simulation

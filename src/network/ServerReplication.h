#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "network/PendingObjectUpdate.h"
#include "network/ReplicationPass.h"
#include "simulation/ObjectReplication.h"

namespace qvl::network {

class Server;

// The replication of one server registry: its passes (ReplicationPass) to the players of
// `server`, over buffers of its own that are reused from pass to pass. Main thread only.
class ServerReplication final : public simulation::ObjectReplication {
public:
    explicit ServerReplication(Server const& server) : server(server) {}

    bool anyoneConnected() const override;
    bool due(simulation::SimObjectType kind) override;
    void beginPass(simulation::SimObjectType kind, std::span<simulation::SimObject* const> created,
                   std::vector<uint32_t> const& removed) override;
    void collect(simulation::SimObject& object) override;
    void finishPass() override;
    void writeCreationPackets(simulation::SimObjectType kind, std::span<simulation::SimObject* const> objects,
                              std::function<void(unsigned char const*, size_t)> const& send) override;

    // The passes so far: with the object's id it picks the passes that serve a mid or far object.
    uint32_t passCounter = 0;

private:
    Server const& server;
    std::vector<unsigned char> updateBytes;
    std::vector<PendingObjectUpdate> pendingUpdates;
    std::vector<uint32_t> nearUpdates, midUpdates, farUpdates;
    // For the near, mid and far band: the id the next walk of every player begins at.
    std::array<uint32_t, 3> walkFrom{};
    std::optional<ReplicationPass> pass; // between beginPass and finishPass
};

} // namespace qvl::network

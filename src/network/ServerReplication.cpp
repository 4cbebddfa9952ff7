/*
 * Runs one replication pass at a time and forwards its steps to the ReplicationPass held in
 * `pass`. beginPass opens it with the creations and removals, collect hands it objects one by one,
 * and finishPass serves the clients and closes it. The remaining calls need no open pass.
 */
#include "network/ServerReplication.h"

namespace qvl::network {

bool ServerReplication::anyoneConnected() const { return ReplicationPass::anyoneConnected(server); }

bool ServerReplication::due(simulation::SimObjectType kind) { return ReplicationPass::due(kind); }

void ServerReplication::beginPass(simulation::SimObjectType kind, std::span<simulation::SimObject* const> created,
                                  std::vector<uint32_t> const& removed) {
    pass.emplace(server, kind,
                 ReplicationPass::Buffers{updateBytes, pendingUpdates, nearUpdates, midUpdates, farUpdates, walkFrom},
                 passCounter);
    pass->sendCreations(created);
    pass->sendRemovals(removed);
    pass->beginUpdates();
}

// Needs an open pass: `pass` is dereferenced without a check.
void ServerReplication::collect(simulation::SimObject& object) { pass->collect(object); }

void ServerReplication::finishPass() {
    pass->serveClients();
    pass.reset();
    // Counted after the pass, so the first one runs with 0.
    passCounter++;
}

void ServerReplication::writeCreationPackets(simulation::SimObjectType kind,
                                             std::span<simulation::SimObject* const> objects,
                                             std::function<void(unsigned char const*, size_t)> const& send) {
    ReplicationPass::writeCreationPackets(kind, objects, send);
}

} // namespace qvl::network

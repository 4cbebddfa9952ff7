/*
 * Freezes two clocks by reading each once into a lambda's capture; the destructor moves the saved
 * replication clock back into place.
 */
#include "server/TickClock.h"

#include <utility>

#include "network/ReplicationPass.h"

namespace qvl::server {

TickClock::TickClock()
    : simulationTime([now = simulation::simulationNow()] { return now; }),
      runningPassClock(network::ReplicationPass::clock) {
    network::ReplicationPass::clock = [now = runningPassClock()] { return now; };
}

TickClock::~TickClock() { network::ReplicationPass::clock = std::move(runningPassClock); }

} // namespace qvl::server

#pragma once

#include <functional>

#include "simulation/SimClock.h"

namespace qvl::server {

// Holds, while it lives, the two clocks that decide what a tick sends at the moment it was made:
// the simulation clock (the objects' update intervals and the times their records carry) and
// the replication passes' clock (which kinds' passes are due). A server tick makes one at its
// start. Its every "due" decision then reads the same moment, so that ticks whose starts are
// 25 ms apart are 25 ms apart to every decision, however much work the requests before it took
// (a clock read partway through the tick would see less, skip the pass and send it a tick
// later). Budgets and deadlines within the tick read getTicksMS, which keeps running. Puts the
// running clocks back after, so that a hosting client's frame around the tick sees real time.
class TickClock {
public:
    TickClock();
    ~TickClock();
    TickClock(TickClock const&) = delete;
    TickClock& operator=(TickClock const&) = delete;

private:
    simulation::ScopedSimulationClock simulationTime;
    std::function<double()> runningPassClock;
};

} // namespace qvl::server

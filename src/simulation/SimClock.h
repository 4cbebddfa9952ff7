#pragma once

#include <functional>

namespace qvl::simulation {

// The millisecond clock (a double, as getTicksMS) that the interpolators and the replication
// of dynamics read. It is getTicksMS unless a test puts a clock of its own in place.
double simulationNow();

// The whole milliseconds of simulationNow cut to 32 bits, as records carry them; differences
// of these values are taken with unsigned modular arithmetic.
unsigned simulationNowMS32();

// Replaces the clock while it lives (tests), and puts the previous one back after.
class ScopedSimulationClock {
public:
    explicit ScopedSimulationClock(std::function<double()> clock);
    ~ScopedSimulationClock();
    ScopedSimulationClock(ScopedSimulationClock const&) = delete;
    ScopedSimulationClock& operator=(ScopedSimulationClock const&) = delete;

private:
    std::function<double()> previous;
};

} // namespace qvl::simulation

/*
 * Answers the current millisecond time from a replaceable function, falling back to getTicksMS
 * while that function is empty.
 */
#include "simulation/SimClock.h"

#include <cmath>
#include <utility>

#include "core/GlobalStartup.h"

namespace qvl::simulation {

namespace {
std::function<double()>& clock() {
    static std::function<double()> current;
    return current;
}
} // namespace

double simulationNow() {
    auto const& current = clock();
    return current ? current() : getTicksMS();
}

unsigned simulationNowMS32() {
    double ticks = std::fmod(std::floor(simulationNow()), 4294967296.0);
    // Written negated so that NaN gives 0 as well; converting NaN or a negative value to unsigned
    // would be undefined.
    if (!(ticks >= 0.0))
        return 0;
    return static_cast<unsigned>(ticks);
}

ScopedSimulationClock::ScopedSimulationClock(std::function<double()> replacement)
    : previous(std::exchange(clock(), std::move(replacement))) {}

ScopedSimulationClock::~ScopedSimulationClock() { clock() = std::move(previous); }

} // namespace qvl::simulation

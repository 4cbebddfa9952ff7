#include "client/Simulation.h"

#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

Simulation::Simulation() = default;
Simulation::~Simulation() = default;

} // namespace qvl::client

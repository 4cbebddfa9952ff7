#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

Vehicle::~Vehicle() = default;

} // namespace qvl::vehicles

#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::placeVehicleDrivers(float) {}
void LoopClient::placeVehicleWheels() {}

} // namespace qvl::client

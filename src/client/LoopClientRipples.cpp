#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::makeWaterRipples(float) {}

} // namespace qvl::client

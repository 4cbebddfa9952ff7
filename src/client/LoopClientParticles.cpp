#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::updateParticles() {}

} // namespace qvl::client

#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::showReflectionProbes() {}

} // namespace qvl::client

#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::renderScene(bool) {}
void LoopClient::renderTransparent(bool) {}
void LoopClient::renderPartModels(bool) const {}

} // namespace qvl::client

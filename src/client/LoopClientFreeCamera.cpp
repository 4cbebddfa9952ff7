#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::setFreeCamera(bool, glm::vec3 const*) {}
void LoopClient::dropPlayerAtCamera() {}

} // namespace qvl::client

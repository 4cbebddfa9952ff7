#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::placeHeldItems(float, std::vector<std::shared_ptr<graphics::Model>>*) {}
bool LoopClient::placeHeldLight(simulation::Light&, glm::vec3&, glm::vec3&) { return true; }

} // namespace qvl::client

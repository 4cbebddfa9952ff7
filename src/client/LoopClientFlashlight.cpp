#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::updateFlashlight(float) {}
void LoopClient::updateLightPreview(std::vector<render::PointLightSource>&, unsigned int& previewedLightId) {
    previewedLightId = ~0u;
}

} // namespace qvl::client

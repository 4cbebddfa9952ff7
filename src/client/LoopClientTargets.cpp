#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::createShadowTarget(SettingManager const&) {}
void LoopClient::createWaterTargets(SettingManager const&) {}
void LoopClient::createGodRayTarget(SettingManager const&) {}
void LoopClient::pickShadowCascades(bool* flags) { flags[0] = flags[1] = flags[2] = false; }
void LoopClient::renderShadowCascades(bool const*) {}
void LoopClient::renderGodRays() {}

} // namespace qvl::client

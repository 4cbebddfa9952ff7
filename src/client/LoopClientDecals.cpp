#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::loadDecalArray(SettingManager const&) {}
void LoopClient::refreshMeshDecals(SettingManager const&) {}

} // namespace qvl::client

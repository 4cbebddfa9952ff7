#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::sendCustomDecals(SettingManager const&) {}

} // namespace qvl::client

#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::updateMasterServer(ExecutableArguments&, std::shared_ptr<SettingManager>) {}

} // namespace qvl::client

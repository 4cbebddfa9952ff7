/*
 * Defines the handling of window requests as doing nothing.
 */
#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::runWindowRequests(ExecutableArguments&, std::shared_ptr<SettingManager>) {}

} // namespace qvl::client

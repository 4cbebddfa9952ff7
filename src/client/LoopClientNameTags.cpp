#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::updateNameTags() {}

} // namespace qvl::client

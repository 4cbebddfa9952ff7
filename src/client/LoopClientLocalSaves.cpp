#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::saveBricksLocally(std::string const&) {}
std::string LoopClient::renderSavePreview() { return {}; }

} // namespace qvl::client

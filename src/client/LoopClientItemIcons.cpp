#include "client/LoopClient.h"

namespace qvl::client {

void LoopClient::renderItemIcons() {}
void LoopClient::updateItemHotbar() {}

} // namespace qvl::client

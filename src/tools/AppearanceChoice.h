#pragma once

#include "tools/PlayerAppearance.h"

struct _ENetPacket;

namespace qvl::tools {

// Request 13 (writeAppearanceChoice) as a reliable ENet packet; null when ENet cannot make it.
_ENetPacket* makeAppearanceChoicePacket(PlayerAppearance const& appearance);

} // namespace qvl::tools

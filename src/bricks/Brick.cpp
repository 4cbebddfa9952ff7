#include "bricks/Brick.h"

namespace qvl::bricks {

char const* const brickMaterialNames[maxBrickMaterial + 1] = {
    "None", "Undulo", "Bouncy", "Pearl", "Chrome", "Blink", "Hologram", "Glow", "Slippery", "Foil", "Rainbow",
};

} // namespace qvl::bricks

#include "lua/BrickAttachmentMethods.h"

namespace qvl::lua {

// The attachment methods come with the attachment subsystem; until then bricks offer none.
void appendBrickAttachmentMethods(std::vector<luaL_Reg>&) {}

} // namespace qvl::lua

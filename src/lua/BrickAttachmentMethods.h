#pragma once

#include <vector>

#include <lua.hpp>

namespace qvl::lua {

// Appends the brick methods that read and change a brick's attachments (music, light, emitter,
// vehicle spawn, item spawn, the spawned vehicle and the displayed item) to the brick method
// table that getBrickFunctions builds. Names and functions only; no terminating entry.
void appendBrickAttachmentMethods(std::vector<luaL_Reg>& methods);

} // namespace qvl::lua

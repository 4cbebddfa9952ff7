#pragma once

#include <memory>
#include <string>

#include "server/ScriptEvents.h"

namespace qvl::lua {

// The server's script host, with the server's own script functions registered, and `state`'s
// lua and scripts pointing at it; what the server loop is handed as its server::MakeScripting.
// Throws std::bad_alloc when Lua cannot make its state.
std::unique_ptr<server::ScriptEvents> makeServerScripting(server::ServerProgramData& state,
                                                          std::string const& trustedAddOns);

} // namespace qvl::lua

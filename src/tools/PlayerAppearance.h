#pragma once

namespace qvl::tools {

// The appearance a player chose (request 13), kept in the player's state on the server.
//
// Least form: the record without fields; its fields and defaults come with player appearance.
struct PlayerAppearance {};

} // namespace qvl::tools

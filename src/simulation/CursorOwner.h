#pragma once

namespace qvl::simulation {

// The one whose cursor a snapped body follows: the server's record of a player's connection
// (network::JoinedClient). The body keeps it weakly, only to learn when the player has gone;
// the server reads the cursor through its own type.
class CursorOwner {
public:
    virtual ~CursorOwner() = default;
};

} // namespace qvl::simulation

#pragma once

#include <memory>
#include <vector>

namespace qvl::simulation {
class Dynamic;
class Item;
} // namespace qvl::simulation

namespace qvl::server {

// The server's per-player state.
//
// Least form: what items read of a player (the bodies the player controls, the hand item and
// the selected inventory slot). Inventory handling, cameras, chat and the rest come with the
// server loop and player control.
class ClientData {
public:
    ClientData() = default;
    ClientData(ClientData const&) = delete;
    ClientData& operator=(ClientData const&) = delete;

    // The bodies the player controls; the first is the player's own body.
    std::vector<std::weak_ptr<simulation::Dynamic>> controlledBodies;
    std::weak_ptr<simulation::Item> handItem; // empty when the hand holds nothing
    int selectedSlot = -1;
    bool hasSelectedSlot = false;
};

} // namespace qvl::server

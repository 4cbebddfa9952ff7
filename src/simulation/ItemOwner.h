#pragma once

#include <memory>

namespace qvl::simulation {

class Dynamic;
class Item;

// What an item asks of the player whose inventory holds it: the body the player moves and the
// item in the player's hand. The server's record of a player answers (server::ClientData, the
// only owner there is), so that items need not know the server.
class ItemOwner {
public:
    virtual ~ItemOwner() = default;
    // The body of the player's first controller; empty when the player controls none.
    virtual std::shared_ptr<Dynamic> carryingBody() const = 0;
    // The hand item, else the selected slot's item while it is out; empty when none lives.
    virtual std::shared_ptr<Item> getHeldItem() const = 0;
};

} // namespace qvl::simulation

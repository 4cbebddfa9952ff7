#pragma once

#include <cstdint>
#include <vector>

namespace qvl::bricks {

class Brick;

// What a client's vehicle tells the drawer of its bricks: they are drawn as one group with the
// vehicle's own transform. The server shares the vehicles, so a vehicle knows its renderer only
// through this interface, as the brick store does through BrickRendererLink.
class BrickGroupLink {
public:
    virtual ~BrickGroupLink() = default;
    // Adds a group of copies of the bricks; its id, for removeBrickGroup.
    virtual int32_t addBrickGroup(std::vector<Brick> const& groupBricks) = 0;
    virtual void removeBrickGroup(int32_t id) = 0;
};

} // namespace qvl::bricks

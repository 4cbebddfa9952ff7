#pragma once

namespace qvl::bricks {

class Brick;
class BrickHolder;

// What a client's brick store tells the drawer of its bricks. The store calls these
// synchronously: `addBrick` after the brick's tree entry and body exist, `updateBrick` after a
// change of looks (or a known id received again), `removeBrick` after the brick left the tree
// and before it is freed, `clear` when every brick is dropped. The server shares this folder,
// so the store knows its renderer only through this interface.
class BrickRendererLink {
public:
    virtual ~BrickRendererLink() = default;
    virtual void addBrick(Brick* brick) = 0;
    virtual void updateBrick(Brick* brick) = 0;
    virtual void removeBrick(Brick* brick) = 0;
    virtual void clear() = 0;

    // The store this renderer draws; BrickHolder::setRenderer sets and clears it.
    BrickHolder* brickHolder = nullptr;
};

} // namespace qvl::bricks

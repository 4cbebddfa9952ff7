#pragma once

#include <BulletCollision/CollisionShapes/btCompoundShape.h>

namespace qvl::vehicles {

// A compound of a vehicle's bricks whose children are all added first and then get their
// bounding-volume tree in one go. Bullet's own tree takes each child as it is added, without
// rebalancing: bricks come in grid order, so the tree grows into long chains and a vehicle of
// ten thousand bricks spent most of its (re)build walking them.
class BrickCompoundShape : public btCompoundShape {
public:
    // Without a tree: add the children with addChildShape, then call buildTree.
    BrickCompoundShape();

    // Makes the children's tree, when there is none yet.
    void buildTree();
};

} // namespace qvl::vehicles

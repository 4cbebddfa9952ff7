#pragma once

#include <memory>

#include <btBulletDynamicsCommon.h>

namespace qvl::bricks {

// The static rigid body of one brick. A special type's collision shape belongs to the brick
// type catalogue, which a reload rebuilds; the body holds its own reference so that the shape
// lives as long as the body does. Boxes of basic bricks belong to the store instead.
class BrickBody : public btRigidBody {
public:
    BrickBody(btRigidBodyConstructionInfo const& info, std::shared_ptr<btCollisionShape> sharedShape)
        : btRigidBody(info), sharedShape(std::move(sharedShape)) {}

private:
    std::shared_ptr<btCollisionShape> sharedShape;
};

} // namespace qvl::bricks

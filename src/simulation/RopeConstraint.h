#pragma once

#include <vector>

#include <btBulletDynamicsCommon.h>

namespace qvl::simulation {

// Keeps two bodies from getting further apart, along the rope's path, than `maxLength`, and lets
// them come closer freely. The path runs from the anchor on the first body through the world
// points in `bends` to the anchor on the second body. An anchor on a fixed world point uses
// Bullet's shared fixed body (identity transform), so its pivot is the world point itself.
// Owned by its rope; the physics world only adds, lists and removes it.
ATTRIBUTE_ALIGNED16(class) RopeConstraint : public btTypedConstraint {
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    // The constraint type number: beyond Bullet's own.
    static constexpr int ropeConstraintType = 14;

    btVector3 pivotInA;           // anchor in the first body's frame
    btVector3 pivotInB;           // anchor in the second body's frame
    std::vector<btVector3> bends; // world points of the path, first anchor to second
    float maxLength;
    bool inWorld = false; // kept by PhysicsWorld::addRope, removeRope, removeBody and its destructor

    RopeConstraint(btRigidBody & bodyA, btRigidBody & bodyB, btVector3 const& pivotInA, btVector3 const& pivotInB,
                   float maxLength);
    ~RopeConstraint() override;

    // The current length of the path and the unit directions in which each anchor must move to
    // shorten it ((0, 0, 0) when an anchor sits on the point it pulls towards).
    float measure(btVector3 & directionA, btVector3 & directionB) const;

    void getInfo1(btConstraintInfo1 * info) override;
    void getInfo2(btConstraintInfo2 * info) override;
    void setParam(int num, btScalar value, int axis = -1) override;
    btScalar getParam(int num, int axis = -1) const override;
};

} // namespace qvl::simulation

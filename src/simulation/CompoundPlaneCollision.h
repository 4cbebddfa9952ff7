#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>

namespace qvl::simulation {

// A compound body against a plane (a brick vehicle on the ground plane). Bullet's compound
// algorithm pairs every child whose box overlaps the other shape's box, and a plane's box is the
// whole world: each brick of a 200-brick car kept its own plane algorithm and contact manifold and
// was tested against the plane every substep, though only the few bottom ones ever reach it. Here a
// child is paired only while its box reaches within contact distance of the plane, found through
// the compound's tree of child boxes; the pairs made are Bullet's own convex-plane ones, so the
// contacts, their part indices and their manifolds are those of the compound algorithm.
class CompoundPlaneCollision : public btCompoundCollisionAlgorithm {
public:
    CompoundPlaneCollision(btCollisionAlgorithmConstructionInfo const& info, btCollisionObjectWrapper const* body0,
                           btCollisionObjectWrapper const* body1, bool swapped);

    void processCollision(btCollisionObjectWrapper const* body0, btCollisionObjectWrapper const* body1,
                          btDispatcherInfo const& dispatchInfo, btManifoldResult* result) override;

    // Makes `dispatcher` use this algorithm for compound and plane pairs in either order.
    static void registerOn(btCollisionDispatcher& dispatcher);

private:
    // Frees every child pair and makes room for `children` unpaired children.
    void forgetChildren(int children);
    // Collides child `index` with the plane, pairing it first if it is not yet.
    void collideChild(int index, btCollisionObjectWrapper const* compoundWrap,
                      btCollisionObjectWrapper const* planeWrap, btDispatcherInfo const& dispatchInfo,
                      btManifoldResult* result);
};

} // namespace qvl::simulation

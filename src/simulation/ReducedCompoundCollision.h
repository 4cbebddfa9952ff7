#pragma once

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>

class btPersistentManifold;

namespace qvl::simulation {

// Two compounds of many children each: a vehicle against a vehicle. Bullet's compound-compound
// algorithm keeps a child algorithm and a manifold of up to four points for every pair of
// children whose boxes meet, so two large vehicles lying on each other pair thousands of bricks,
// and every substep refreshes, looks up and solves thousands of manifolds for one pair of bodies
// (a heap of four large vehicles took 100 to 200 ms a tick). Here the children within the overlap
// of the two compounds' boxes are paired afresh each call (each child of the side with fewer of
// them there looked up in the other side's tree), their contacts gathered, and of those only the
// corners of each direction's patch are kept: the contacts go by the one of body 0's six axis
// directions nearest to their normal, and of each direction the four farthest along the
// diagonals across it are the points of that direction's manifold. Contacts at a seam between
// two bricks of one body (a brick's side inside the other body's solid) are passed over, as they
// are no surface of the body. Each call leaves each manifold with its own points (a point of
// before keeps what the solver learnt of it when a new one takes its place), so the solver holds
// the same support with at most 24 points and the cost follows the child pairs alone. Points name
// the two children (index0, index1) as Bullet's do.
class ReducedCompoundCollision : public btCollisionAlgorithm {
public:
    static constexpr int directions = 6;

    explicit ReducedCompoundCollision(btCollisionAlgorithmConstructionInfo const& info);
    ~ReducedCompoundCollision() override;
    ReducedCompoundCollision(ReducedCompoundCollision const&) = delete;
    ReducedCompoundCollision& operator=(ReducedCompoundCollision const&) = delete;

    // Both bodies are compounds with trees.
    void processCollision(btCollisionObjectWrapper const* body0, btCollisionObjectWrapper const* body1,
                          btDispatcherInfo const& dispatchInfo, btManifoldResult* result) override;
    // As Bullet's compound-compound algorithm answers (it has no time of impact to give).
    btScalar calculateTimeOfImpact(btCollisionObject* body0, btCollisionObject* body1,
                                   btDispatcherInfo const& dispatchInfo, btManifoldResult* result) override;
    void getAllContactManifolds(btManifoldArray& manifolds) override;

private:
    void forget();

    btPersistentManifold* manifolds[directions] = {};
};

} // namespace qvl::simulation

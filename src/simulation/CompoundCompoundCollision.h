#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>

namespace qvl::simulation {

// Two compound bodies (a player against a brick chunk). A player's or dynamic's shape is a
// compound of one box, yet Bullet's compound-compound algorithm walked the chunk's tree against a
// tree of one leaf and looked every child pair up in a hashed cache of its own. When one side is
// a compound of one child that is not a compound itself, that child is paired here with the other
// side's children, kept in a short list; the tree is walked with Bullet's own box tests, so the
// same children are paired, in the same order, with the same wrappers, part indices and bodies'
// order, and the contacts and manifolds are Bullet's. Two vehicles, both compounds of many
// bricks, go to ReducedCompoundCollision; any other pair of compounds (and a closest-points
// query) is handed to Bullet's own algorithm.
class CompoundCompoundCollision : public btCompoundCollisionAlgorithm {
public:
    CompoundCompoundCollision(btCollisionAlgorithmConstructionInfo const& info, btCollisionObjectWrapper const* body0,
                              btCollisionObjectWrapper const* body1);
    ~CompoundCompoundCollision() override;

    void processCollision(btCollisionObjectWrapper const* body0, btCollisionObjectWrapper const* body1,
                          btDispatcherInfo const& dispatchInfo, btManifoldResult* result) override;
    // As Bullet's compound-compound algorithm answers (it has no time of impact to give).
    btScalar calculateTimeOfImpact(btCollisionObject* body0, btCollisionObject* body1,
                                   btDispatcherInfo const& dispatchInfo, btManifoldResult* result) override;
    void getAllContactManifolds(btManifoldArray& manifolds) override;

    // True while the last call paired a lone child (false:
    // a whole-compound algorithm did the work).
    bool pairsALoneChild() const { return !whole; }
    // True while the last call kept a few contacts of two vehicles (ReducedCompoundCollision).
    bool reducesContacts() const { return whole && wholeReduced; }

    // Makes `dispatcher` use this algorithm for pairs of compounds.
    static void registerOn(btCollisionDispatcher& dispatcher);

private:
    // Frees every child pair of the lone-child path.
    void forgetChildren();
    // Frees Bullet's algorithm, if the pair had one.
    void forgetWhole();
    // The lone-child path: `singleFirst` when body 0 is the one whose compound has one child.
    void collideLoneChild(btCollisionObjectWrapper const* body0, btCollisionObjectWrapper const* body1,
                          bool singleFirst, btDispatcherInfo const& dispatchInfo, btManifoldResult* result);
    void collideChild(int index, btCollisionObjectWrapper const* manyWrap, btCollisionObjectWrapper const* loneWrap,
                      bool singleFirst, btVector3 const& reach, btDispatcherInfo const& dispatchInfo,
                      btManifoldResult* result);

    // The child index of the other side of each algorithm in `m_childCollisionAlgorithms`, which
    // holds only the pairs made.
    btAlignedObjectArray<int> pairedChildren;
    // The algorithm for a pair without a lone child: Bullet's, or with `wholeReduced` the one
    // that keeps a few contacts.
    btCollisionAlgorithm* whole = nullptr;
    int loneRevision = -1;
    bool wholeReduced = false;
};

} // namespace qvl::simulation

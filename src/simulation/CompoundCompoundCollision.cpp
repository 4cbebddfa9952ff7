/*
 * Collides two compound shapes by one of two routes, picked anew on every call: child pairs made
 * here when one side has a lone child, or a single algorithm in `whole` for the two compounds
 * together. Taking one route first frees what the other kept, so a pair's contacts live in one
 * place and getAllContactManifolds can tell which by `whole` alone. On the lone-child route a call
 * refreshes the points of known pairs, walks the tree to collide the children in reach, then drops
 * the pairs that parted.
 */
#include "simulation/CompoundCompoundCollision.h"

#include <new>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <LinearMath/btAabbUtil2.h>

#include "simulation/ReducedCompoundCollision.h"
#include "simulation/SimObject.h"

namespace qvl::simulation {

namespace {

// The cast is unchecked: it holds because registerOn registers this algorithm for compounds on
// both sides, and collideChild passes only `manyWrap` here, never the wrapper of the lone child.
btCompoundShape const& compoundOf(btCollisionObjectWrapper const* wrap) {
    return *static_cast<btCompoundShape const*>(wrap->getCollisionShape());
}

bool hasTree(btCompoundShape const& compound) {
    btDbvt const* tree = compound.getDynamicAabbTree();
    // A compound may be built without a tree, and the tree of one without children has no root to
    // read a volume from.
    return tree && tree->m_root;
}

// Whether the compound holds one child that is not a compound of its own.
bool hasLoneChild(btCompoundShape const& compound) {
    return compound.getNumChildShapes() == 1 && compound.getChildShape(0) && !compound.getChildShape(0)->isCompound();
}

// Whether two children's boxes in the world meet, the first grown by `reach`, as Bullet's
// compound-compound algorithm tests them.
bool boxesMeet(btCollisionObjectWrapper const* wrap0, btCollisionObjectWrapper const* wrap1, btVector3 const& reach) {
    btVector3 low0, high0, low1, high1;
    wrap0->getCollisionShape()->getAabb(wrap0->getWorldTransform(), low0, high0);
    wrap1->getCollisionShape()->getAabb(wrap1->getWorldTransform(), low1, high1);
    // Boxes that only touch count as meeting. With a reach of 0.1, a first box ending at x = 1
    // also meets one starting at 1.05.
    return TestAabbAgainstAabb2(low0 - reach, high0 + reach, low1, high1);
}

bool isVehicle(btCollisionObjectWrapper const* wrap) {
    return wrap->getCollisionObject()->getUserIndex() == bodyKindVehicle;
}

struct CreateCompoundCompound : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   btCollisionObjectWrapper const* body0,
                                                   btCollisionObjectWrapper const* body1) override {
        // The block comes from the dispatcher, so the object is built in place and later ended by
        // a destructor call and freeCollisionAlgorithm, not by delete.
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CompoundCompoundCollision));
        return new (memory) CompoundCompoundCollision(info, body0, body1);
    }
};

CreateCompoundCompound createCompoundCompound;

} // namespace

// The dispatcher hands out algorithms from a pool of blocks sized for Bullet's own algorithms, of
// which the compound-compound one is the largest.
static_assert(sizeof(CompoundCompoundCollision) <= sizeof(btCompoundCompoundCollisionAlgorithm));

CompoundCompoundCollision::CompoundCompoundCollision(btCollisionAlgorithmConstructionInfo const& info,
                                                     btCollisionObjectWrapper const* body0,
                                                     btCollisionObjectWrapper const* body1)
    : btCompoundCollisionAlgorithm(info, body0, body1, false) {
    // Without a tree the compound algorithm has paired every child of body 0 already.
    forgetChildren();
    // No shape has revision -1, so the first lone-child call finds a mismatch and starts its lists
    // afresh.
    m_compoundShapeRevision = -1;
}

// The base destructor frees the child pairs; `whole` is unknown to it.
CompoundCompoundCollision::~CompoundCompoundCollision() { forgetWhole(); }

void CompoundCompoundCollision::registerOn(btCollisionDispatcher& dispatcher) {
    dispatcher.registerCollisionCreateFunc(COMPOUND_SHAPE_PROXYTYPE, COMPOUND_SHAPE_PROXYTYPE, &createCompoundCompound);
}

void CompoundCompoundCollision::forgetChildren() {
    removeChildAlgorithms();
    // removeChildAlgorithms frees the algorithms but leaves their pointers in the array; without
    // this the next loop over it would use freed memory.
    m_childCollisionAlgorithms.resize(0);
    pairedChildren.resize(0);
}

void CompoundCompoundCollision::forgetWhole() {
    if (!whole)
        return;
    whole->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(whole);
    whole = nullptr;
}

btScalar CompoundCompoundCollision::calculateTimeOfImpact(btCollisionObject*, btCollisionObject*,
                                                          btDispatcherInfo const&, btManifoldResult*) {
    return 0;
}

void CompoundCompoundCollision::getAllContactManifolds(btManifoldArray& manifolds) {
    if (whole)
        whole->getAllContactManifolds(manifolds);
    else
        btCompoundCollisionAlgorithm::getAllContactManifolds(manifolds);
}

void CompoundCompoundCollision::processCollision(btCollisionObjectWrapper const* body0,
                                                 btCollisionObjectWrapper const* body1,
                                                 btDispatcherInfo const& dispatchInfo, btManifoldResult* result) {
    btCompoundShape const& compound0 = compoundOf(body0);
    btCompoundShape const& compound1 = compoundOf(body1);
    // Bullet's algorithm, too, walks trees only; a compound without one goes to it.
    if (hasTree(compound0) && hasTree(compound1) && (hasLoneChild(compound1) || hasLoneChild(compound0))) {
        forgetWhole();
        // When both sides have a lone child, the flag is false: body 1 counts as the lone side and
        // body 0's single child is found through its tree.
        collideLoneChild(body0, body1, !hasLoneChild(compound1), dispatchInfo, result);
        return;
    }
    forgetChildren();
    // The reduced algorithm needs two vehicles with trees and is kept out of closest-points
    // queries: with a threshold of 0.5, two vehicles get Bullet's algorithm.
    bool const reduced = hasTree(compound0) && hasTree(compound1) && isVehicle(body0) && isVehicle(body1) &&
                         result->m_closestPointDistanceThreshold <= 0;
    if (whole && wholeReduced != reduced)
        forgetWhole();
    if (!whole) {
        btCollisionAlgorithmConstructionInfo info;
        info.m_dispatcher1 = m_dispatcher;
        info.m_manifold = m_sharedManifold;
        // Both kinds are built in a block of this size, so ReducedCompoundCollision must not
        // outgrow Bullet's algorithm.
        void* memory = m_dispatcher->allocateCollisionAlgorithm(sizeof(btCompoundCompoundCollisionAlgorithm));
        if (reduced)
            whole = new (memory) ReducedCompoundCollision(info);
        else
            whole = new (memory) btCompoundCompoundCollisionAlgorithm(info, body0, body1, false);
        wholeReduced = reduced;
    }
    whole->processCollision(body0, body1, dispatchInfo, result);
}

void CompoundCompoundCollision::collideLoneChild(btCollisionObjectWrapper const* body0,
                                                 btCollisionObjectWrapper const* body1, bool singleFirst,
                                                 btDispatcherInfo const& dispatchInfo, btManifoldResult* result) {
    btCollisionObjectWrapper const* manyWrap = singleFirst ? body1 : body0;
    btCollisionObjectWrapper const* loneWrap = singleFirst ? body0 : body1;
    btCompoundShape const& many = compoundOf(manyWrap);
    btCompoundShape const& lone = compoundOf(loneWrap);
    // The pairs hold children of one side: a change of either shape, or of which side has the
    // lone child (kept in the compound algorithm's unused swap flag), starts them afresh.
    if (many.getUpdateRevision() != m_compoundShapeRevision || lone.getUpdateRevision() != loneRevision ||
        m_isSwapped != singleFirst) {
        // Child indices may mean other children after a revision change, and the algorithms were
        // found for one order of bodies, so neither list can be kept.
        forgetChildren();
        m_compoundShapeRevision = many.getUpdateRevision();
        loneRevision = lone.getUpdateRevision();
        m_isSwapped = singleFirst;
    }

    // The points of every pair are brought up to date before new ones are added.
    thread_local btManifoldArray manifolds;
    for (int pair = 0; pair < m_childCollisionAlgorithms.size(); pair++) {
        manifolds.resize(0);
        m_childCollisionAlgorithms[pair]->getAllContactManifolds(manifolds);
        for (int one = 0; one < manifolds.size(); one++)
            if (manifolds[one]->getNumContacts()) {
                // The refresh works on the manifold set in the result, so each one is set in turn
                // and taken out again before the child algorithms set their own.
                result->setPersistentManifold(manifolds[one]);
                result->refreshContactPoints();
                result->setPersistentManifold(nullptr);
            }
    }

    // The lone child in the world.
    btCollisionShape const* loneChild = lone.getChildShape(0);
    btTransform const lonePlace = loneWrap->getWorldTransform() * lone.getChildTransform(0);
    btCollisionObjectWrapper loneChildWrap(loneWrap, loneChild, loneWrap->getCollisionObject(), lonePlace, -1, 0);
    btScalar const threshold = result->m_closestPointDistanceThreshold;
    btVector3 const reach(threshold, threshold, threshold);

    // The other side's tree is walked against the lone child's leaf as Bullet's algorithm walks
    // its two trees: body 1's boxes turned into body 0's frame and grown by the closest-point
    // distance, and the second child of a node taken first, so the same children are paired
    // and in the same order (and with them the manifolds that the solver takes in turn).
    btTransform const xform = body0->getWorldTransform().inverse() * body1->getWorldTransform();
    // With body 0 at x = 10 and body 1 at x = 12, both unrotated, a box of body 1 from -1 to 1
    // becomes 1 to 3 here, and 0.9 to 3.1 with a reach of 0.1.
    auto inFrameOf0 = [&](btDbvtVolume const& volume) {
        btVector3 low, high;
        // A turned box is replaced by the upright box around it, which can be larger, so the walk
        // may let through children that boxesMeet then refuses in world space.
        btTransformAabb(volume.Mins(), volume.Maxs(), 0, xform, low, high);
        return btDbvtVolume::FromMM(low - reach, high + reach);
    };
    btDbvtVolume const& loneLeaf = lone.getDynamicAabbTree()->m_root->volume;
    btDbvtVolume const loneLeafIn0 = singleFirst ? loneLeaf : inFrameOf0(loneLeaf);
    thread_local btAlignedObjectArray<btDbvtNode const*> pending;
    // Colliding a child may start another walk on this thread. Each walk ends at the height where
    // it began: with 3 nodes waiting, an inner walk takes `bottom` as 3 and leaves those to the
    // outer one.
    int const bottom = pending.size();
    pending.push_back(many.getDynamicAabbTree()->m_root);
    while (pending.size() > bottom) {
        btDbvtNode const* node = pending[pending.size() - 1];
        pending.pop_back();
        if (!(singleFirst ? Intersect(loneLeaf, inFrameOf0(node->volume)) : Intersect(node->volume, loneLeafIn0)))
            continue;
        if (node->isinternal()) {
            pending.push_back(node->childs[0]);
            pending.push_back(node->childs[1]);
        } else {
            collideChild(node->dataAsInt, manyWrap, &loneChildWrap, singleFirst, reach, dispatchInfo, result);
        }
    }

    // Pairs whose boxes parted leave with their manifolds.
    int const children = many.getNumChildShapes();
    // Going backwards lets the last entry fill the gap: when pair 1 of 0 to 3 leaves, pair 3,
    // already tested, moves into its slot and the loop goes on to 0.
    for (int pair = m_childCollisionAlgorithms.size(); pair-- > 0;) {
        int const index = pairedChildren[pair];
        bool overlap = false;
        if (index < children) {
            btTransform const place = manyWrap->getWorldTransform() * many.getChildTransform(index);
            btCollisionObjectWrapper childWrap(manyWrap, many.getChildShape(index), manyWrap->getCollisionObject(),
                                               place, -1, index);
            // The test, order and reach are those of collideChild, so a pair made in this call is
            // not dropped again at once.
            overlap = singleFirst ? boxesMeet(&loneChildWrap, &childWrap, reach)
                                  : boxesMeet(&childWrap, &loneChildWrap, reach);
        }
        if (overlap)
            continue;
        btCollisionAlgorithm* algorithm = m_childCollisionAlgorithms[pair];
        algorithm->~btCollisionAlgorithm();
        m_dispatcher->freeCollisionAlgorithm(algorithm);
        int const last = m_childCollisionAlgorithms.size() - 1;
        // Both arrays get the same move, since slot n of one describes slot n of the other.
        m_childCollisionAlgorithms[pair] = m_childCollisionAlgorithms[last];
        pairedChildren[pair] = pairedChildren[last];
        m_childCollisionAlgorithms.pop_back();
        pairedChildren.pop_back();
    }
}

void CompoundCompoundCollision::collideChild(int index, btCollisionObjectWrapper const* manyWrap,
                                             btCollisionObjectWrapper const* loneWrap, bool singleFirst,
                                             btVector3 const& reach, btDispatcherInfo const& dispatchInfo,
                                             btManifoldResult* result) {
    btCompoundShape const& many = compoundOf(manyWrap);
    if (index < 0 || index >= many.getNumChildShapes())
        return;
    // A wrapper keeps a reference to its transform.
    btTransform const place = manyWrap->getWorldTransform() * many.getChildTransform(index);
    btCollisionObjectWrapper childWrap(manyWrap, many.getChildShape(index), manyWrap->getCollisionObject(), place, -1,
                                       index);
    // The wrappers go back into the dispatcher's body order, on which the sides of the manifold
    // and the direction of its normals depend.
    btCollisionObjectWrapper const* wrap0 = singleFirst ? loneWrap : &childWrap;
    btCollisionObjectWrapper const* wrap1 = singleFirst ? &childWrap : loneWrap;

    if (gCompoundCompoundChildShapePairCallback &&
        !gCompoundCompoundChildShapePairCallback(wrap0->getCollisionShape(), wrap1->getCollisionShape()))
        return;
    if (!boxesMeet(wrap0, wrap1, reach))
        return;

    // A closest-points query pairs for this call only, as Bullet's algorithm does.
    bool const query = result->m_closestPointDistanceThreshold > 0;
    btCollisionAlgorithm* algorithm = nullptr;
    if (query) {
        // No shared manifold is passed and the algorithm is not listed, so the query's points do
        // not mix with those of the kept pairs.
        algorithm = m_dispatcher->findAlgorithm(wrap0, wrap1, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
    } else {
        // findLinearSearch answers with the size when the index is absent.
        int const found = pairedChildren.findLinearSearch(index);
        if (found < pairedChildren.size()) {
            algorithm = m_childCollisionAlgorithms[found];
        } else {
            algorithm = m_dispatcher->findAlgorithm(wrap0, wrap1, m_sharedManifold, BT_CONTACT_POINT_ALGORITHMS);
            if (algorithm) {
                m_childCollisionAlgorithms.push_back(algorithm);
                pairedChildren.push_back(index);
            }
        }
    }
    if (!algorithm)
        return;

    // The result outlives this call but `childWrap` does not: unless the old wrappers are put back
    // at the end, the result is left with a dangling pointer.
    btCollisionObjectWrapper const* saved0 = result->getBody0Wrap();
    btCollisionObjectWrapper const* saved1 = result->getBody1Wrap();
    result->setBody0Wrap(wrap0);
    result->setBody1Wrap(wrap1);
    result->setShapeIdentifiersA(-1, wrap0->m_index);
    result->setShapeIdentifiersB(-1, wrap1->m_index);
    algorithm->processCollision(wrap0, wrap1, dispatchInfo, result);
    result->setBody0Wrap(saved0);
    result->setBody1Wrap(saved1);
    if (query) {
        // A query's algorithm is in no list, so nothing else would free it.
        algorithm->~btCollisionAlgorithm();
        m_dispatcher->freeCollisionAlgorithm(algorithm);
    }
}

} // namespace qvl::simulation

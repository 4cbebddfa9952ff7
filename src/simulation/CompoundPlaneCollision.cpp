#include "simulation/CompoundPlaneCollision.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>

namespace qvl::simulation {

namespace {

// The lowest point of a box along `normal`.
btScalar lowestAlong(btVector3 const& normal, btVector3 const& low, btVector3 const& high) {
    btVector3 const centre = (low + high) * btScalar(0.5);
    btVector3 const half = (high - low) * btScalar(0.5);
    return normal.dot(centre) -
           (std::abs(normal.x()) * half.x() + std::abs(normal.y()) * half.y() + std::abs(normal.z()) * half.z());
}

bool childReaches(btCompoundShape const& compound, int index, btVector3 const& normal, btScalar level) {
    btVector3 low, high;
    compound.getChildShape(index)->getAabb(compound.getChildTransform(index), low, high);
    return lowestAlong(normal, low, high) < level;
}

// Calls `collide` for every leaf of the tree whose box reaches below `level` along `normal`. A
// compound's tree is never rebalanced, so a row of bricks can make it as deep as it is long: the
// walk keeps its own stack, shared by the walks of compounds nested inside the leaves.
template <class Collide>
void collideLeavesBelow(btDbvtNode const* root, btVector3 const& normal, btScalar level, Collide const& collide) {
    thread_local std::vector<btDbvtNode const*> pending;
    size_t const bottom = pending.size();
    pending.push_back(root);
    while (pending.size() > bottom) {
        btDbvtNode const* node = pending.back();
        pending.pop_back();
        if (lowestAlong(normal, node->volume.Mins(), node->volume.Maxs()) >= level)
            continue;
        if (node->isleaf()) {
            collide(node->dataAsInt);
        } else {
            pending.push_back(node->childs[1]);
            pending.push_back(node->childs[0]);
        }
    }
}

template <bool swapped>
struct CreateCompoundPlane : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   btCollisionObjectWrapper const* body0,
                                                   btCollisionObjectWrapper const* body1) override {
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CompoundPlaneCollision));
        return new (memory) CompoundPlaneCollision(info, body0, body1, swapped);
    }
};

CreateCompoundPlane<false> createCompoundPlane;
CreateCompoundPlane<true> createPlaneCompound;

} // namespace

// The dispatcher hands out algorithms from a pool of blocks sized for Bullet's own algorithms.
static_assert(sizeof(CompoundPlaneCollision) == sizeof(btCompoundCollisionAlgorithm));

CompoundPlaneCollision::CompoundPlaneCollision(btCollisionAlgorithmConstructionInfo const& info,
                                               btCollisionObjectWrapper const* body0,
                                               btCollisionObjectWrapper const* body1, bool swapped)
    : btCompoundCollisionAlgorithm(info, body0, body1, swapped) {
    // Without a tree the compound algorithm has paired every child already.
    forgetChildren(m_childCollisionAlgorithms.size());
}

void CompoundPlaneCollision::registerOn(btCollisionDispatcher& dispatcher) {
    dispatcher.registerCollisionCreateFunc(COMPOUND_SHAPE_PROXYTYPE, STATIC_PLANE_PROXYTYPE, &createCompoundPlane);
    dispatcher.registerCollisionCreateFunc(STATIC_PLANE_PROXYTYPE, COMPOUND_SHAPE_PROXYTYPE, &createPlaneCompound);
}

void CompoundPlaneCollision::forgetChildren(int children) {
    removeChildAlgorithms();
    m_childCollisionAlgorithms.resize(0);
    m_childCollisionAlgorithms.resize(children, nullptr);
}

void CompoundPlaneCollision::processCollision(btCollisionObjectWrapper const* body0,
                                              btCollisionObjectWrapper const* body1,
                                              btDispatcherInfo const& dispatchInfo, btManifoldResult* result) {
    btCollisionObjectWrapper const* compoundWrap = m_isSwapped ? body1 : body0;
    btCollisionObjectWrapper const* planeWrap = m_isSwapped ? body0 : body1;
    auto const& compound = *static_cast<btCompoundShape const*>(compoundWrap->getCollisionShape());
    auto const& plane = *static_cast<btStaticPlaneShape const*>(planeWrap->getCollisionShape());
    if (compound.getUpdateRevision() != m_compoundShapeRevision) {
        forgetChildren(compound.getNumChildShapes());
        m_compoundShapeRevision = compound.getUpdateRevision();
    }
    int const children = m_childCollisionAlgorithms.size();
    if (children == 0)
        return;

    // The plane in the compound's frame: a child whose box reaches below `level` along `normal`
    // may touch it. The margin covers the manifold's contact distance (relative to the body's
    // size, as the dispatcher makes it) and the tilted probes of the multipoint setting, which
    // turn a child by at most the default contact distance at its rim.
    btTransform const& compoundPlace = compoundWrap->getWorldTransform();
    btTransform const& planePlace = planeWrap->getWorldTransform();
    btVector3 const normal = compoundPlace.getBasis().transpose() * (planePlace.getBasis() * plane.getPlaneNormal());
    btVector3 const onPlane = compoundPlace.invXform(planePlace(plane.getPlaneNormal() * plane.getPlaneConstant()));
    btScalar const contactDistance =
        std::max(gContactBreakingThreshold, compound.getContactBreakingThreshold(gContactBreakingThreshold));
    btScalar const level =
        normal.dot(onPlane) + contactDistance + gContactBreakingThreshold + result->m_closestPointDistanceThreshold;
    if (!std::isfinite(level))
        return;

    // Children that left the plane's reach leave their pair and its manifold; the others' points
    // are brought up to date before the new ones are added, as the compound algorithm does.
    thread_local btManifoldArray manifolds;
    for (int index = 0; index < children; index++) {
        btCollisionAlgorithm*& algorithm = m_childCollisionAlgorithms[index];
        if (!algorithm)
            continue;
        if (!childReaches(compound, index, normal, level)) {
            algorithm->~btCollisionAlgorithm();
            m_dispatcher->freeCollisionAlgorithm(algorithm);
            algorithm = nullptr;
            continue;
        }
        manifolds.resize(0);
        algorithm->getAllContactManifolds(manifolds);
        for (int one = 0; one < manifolds.size(); one++)
            if (manifolds[one]->getNumContacts()) {
                result->setPersistentManifold(manifolds[one]);
                result->refreshContactPoints();
                result->setPersistentManifold(nullptr);
            }
    }

    auto collide = [&](int index) {
        if (index >= 0 && index < children && childReaches(compound, index, normal, level))
            collideChild(index, compoundWrap, planeWrap, dispatchInfo, result);
    };
    if (btDbvt const* tree = compound.getDynamicAabbTree(); tree && tree->m_root)
        collideLeavesBelow(tree->m_root, normal, level, collide);
    else
        for (int index = 0; index < children; index++)
            collide(index);
}

void CompoundPlaneCollision::collideChild(int index, btCollisionObjectWrapper const* compoundWrap,
                                          btCollisionObjectWrapper const* planeWrap,
                                          btDispatcherInfo const& dispatchInfo, btManifoldResult* result) {
    auto const& compound = *static_cast<btCompoundShape const*>(compoundWrap->getCollisionShape());
    btCollisionShape const* child = compound.getChildShape(index);
    if (gCompoundChildShapePairCallback && !gCompoundChildShapePairCallback(planeWrap->getCollisionShape(), child))
        return;
    btTransform const place = compoundWrap->getWorldTransform() * compound.getChildTransform(index);
    btCollisionObjectWrapper childWrap(compoundWrap, child, compoundWrap->getCollisionObject(), place, -1, index);
    btCollisionAlgorithm*& algorithm = m_childCollisionAlgorithms[index];
    if (!algorithm)
        algorithm = m_dispatcher->findAlgorithm(&childWrap, planeWrap, m_sharedManifold, BT_CONTACT_POINT_ALGORITHMS);
    if (!algorithm)
        return;
    // The points are reported as the child's, with its
    // index, as the compound algorithm reports them.
    bool const first = result->getBody0Internal() == compoundWrap->getCollisionObject();
    btCollisionObjectWrapper const* saved = first ? result->getBody0Wrap() : result->getBody1Wrap();
    if (first) {
        result->setBody0Wrap(&childWrap);
        result->setShapeIdentifiersA(-1, index);
    } else {
        result->setBody1Wrap(&childWrap);
        result->setShapeIdentifiersB(-1, index);
    }
    algorithm->processCollision(&childWrap, planeWrap, dispatchInfo, result);
    if (first)
        result->setBody0Wrap(saved);
    else
        result->setBody1Wrap(saved);
}

} // namespace qvl::simulation

// The queries of PhysicsWorld: rays with the terrain merged in, box sweeps and contacts.
#include <cmath>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <LinearMath/btTransformUtil.h>

#include "core/Logger.h"
#include "simulation/IgnoringRayCallback.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "simulation/SweptBox.h"
#include "simulation/Terrain.h"

namespace qvl::simulation {

namespace {

// Below this fraction a hit counts as the line starting on or inside the body.
constexpr float startsInsideFraction = 0.0001f;

// What a query answers: a rigid body, or a brick chunk's fixed collision object.
bool isBody(btCollisionObject const* object) {
    return btRigidBody::upcast(object) || object->getUserIndex() == bodyKindBrick;
}

// A compound without a tree of its children: a brick chunk of a few bricks keeps none (see
// BrickChunk). Bullet's ray and sweep tests try every child of such a compound, where the tree
// would first have passed over the children whose boxes the ray or the swept box miss; a chunk of
// a few bricks would cost each query that crosses it a full test per brick. The queries below pass
// over those children the same way, so that every query meets the children it would meet through
// a tree, and leave every other body to Bullet's own test.
btCompoundShape const* compoundWithoutTree(btCollisionShape const* shape) {
    if (!shape || !shape->isCompound())
        return nullptr;
    auto const* compound = static_cast<btCompoundShape const*>(shape);
    return compound->getDynamicAabbTree() ? nullptr : compound;
}

// Names the compound's child in each result, as Bullet's compound ray and sweep tests do.
template <typename Results, typename LocalResult>
struct ChildResults : public Results {
    Results& wrapped;
    int child;

    ChildResults(Results& wrapped, int child) : wrapped(wrapped), child(child) {
        this->m_closestHitFraction = wrapped.m_closestHitFraction;
        if constexpr (requires { wrapped.m_flags; })
            this->m_flags = wrapped.m_flags;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override { return wrapped.needsCollision(proxy); }

    btScalar addSingleResult(LocalResult& result, bool normalInWorldSpace) override {
        btCollisionWorld::LocalShapeInfo shapeInfo;
        shapeInfo.m_shapePart = -1;
        shapeInfo.m_triangleIndex = child;
        if (!result.m_localShapeInfo)
            result.m_localShapeInfo = &shapeInfo;
        btScalar const answer = wrapped.addSingleResult(result, normalInWorldSpace);
        this->m_closestHitFraction = wrapped.m_closestHitFraction;
        return answer;
    }
};

using ChildRayResults = ChildResults<btCollisionWorld::RayResultCallback, btCollisionWorld::LocalRayResult>;
using ChildSweepResults = ChildResults<btCollisionWorld::ConvexResultCallback, btCollisionWorld::LocalConvexResult>;

// A ray's walk through boxes needs the inverse of its direction, the signs of that and its length
// along the direction.
void setRayDirection(btVector3 const& direction, btVector3 const& travel, btVector3& inverse, unsigned int signs[3],
                     btScalar& length) {
    for (int axis = 0; axis < 3; axis++) {
        inverse[axis] = direction[axis] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / direction[axis];
        signs[axis] = inverse[axis] < 0;
    }
    length = direction.dot(travel);
}

// The broadphase's walk of a ray or sweep: each body whose box it crosses and the query takes
// goes to the query's testBody, or to its testChildren for a compound without a tree. The walk
// ends once a hit at the very start was found, as Bullet's does.
template <typename Query>
struct OverBodies : public btBroadphaseRayCallback {
    bool process(btBroadphaseProxy const* proxy) override {
        auto& query = static_cast<Query&>(*this);
        if (query.results.m_closestHitFraction == 0)
            return false;
        auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (!query.results.needsCollision(object->getBroadphaseHandle()))
            return true;
        if (btCompoundShape const* compound = compoundWithoutTree(object->getCollisionShape()))
            query.testChildren(object, *compound, object->getWorldTransform());
        else
            query.testBody(object, object->getWorldTransform());
        return true;
    }
};

// Bullet's world ray test.
struct RayOverBodies : public OverBodies<RayOverBodies> {
    btTransform from;
    btTransform to;
    btCollisionWorld::RayResultCallback& results;

    RayOverBodies(btVector3 const& fromPoint, btVector3 const& toPoint, btCollisionWorld::RayResultCallback& results)
        : from(btQuaternion::getIdentity(), fromPoint), to(btQuaternion::getIdentity(), toPoint), results(results) {
        btVector3 direction = toPoint - fromPoint;
        direction.normalize();
        setRayDirection(direction, toPoint - fromPoint, m_rayDirectionInverse, m_signs, m_lambda_max);
    }

    void testBody(btCollisionObject* object, btTransform const& place) {
        btCollisionWorld::rayTestSingle(from, to, object, object->getCollisionShape(), place, results);
    }

    // The children the ray meets, found as a tree of them would find them: by their boxes in the
    // compound's space.
    void testChildren(btCollisionObject* object, btCompoundShape const& compound, btTransform const& place) {
        btVector3 const localFrom = place.inverseTimes(from).getOrigin();
        btVector3 const localTo = place.inverseTimes(to).getOrigin();
        btVector3 direction = localTo - localFrom;
        direction.normalize();
        btVector3 inverse;
        unsigned int signs[3];
        btScalar length = 0;
        setRayDirection(direction, localTo - localFrom, inverse, signs, length);
        for (int i = 0; i < compound.getNumChildShapes(); i++) {
            btCollisionShape const* child = compound.getChildShape(i);
            btTransform const& childPlace = compound.getChildTransform(i);
            btVector3 bounds[2];
            child->getAabb(childPlace, bounds[0], bounds[1]);
            btScalar entry = 0;
            if (!btRayAabb2(localFrom, inverse, signs, bounds, entry, 0, length))
                continue;
            // The wrapper keeps a reference to the transform.
            btTransform const childInWorld = place * childPlace;
            btCollisionObjectWrapper wrapper(nullptr, child, object, childInWorld, -1, i);
            ChildRayResults childResults(results, i);
            btCollisionWorld::rayTestSingleInternal(from, to, &wrapper, childResults);
        }
    }
};

void rayOverBodies(btCollisionWorld& world, btVector3 const& from, btVector3 const& to,
                   btCollisionWorld::RayResultCallback& results) {
    RayOverBodies ray(from, to, results);
    world.getBroadphase()->rayTest(from, to, ray);
}

// Bullet's world sweep test of a convex shape from one transform to another.
struct SweepOverBodies : public OverBodies<SweepOverBodies> {
    btConvexShape const* shape;
    btTransform from;
    btTransform to;
    btCollisionWorld::ConvexResultCallback& results;
    btScalar allowedPenetration;

    SweepOverBodies(btConvexShape const* shape, btTransform const& from, btTransform const& to,
                    btCollisionWorld::ConvexResultCallback& results, btScalar allowedPenetration)
        : shape(shape), from(from), to(to), results(results), allowedPenetration(allowedPenetration) {
        btVector3 const travel = to.getOrigin() - from.getOrigin();
        btVector3 const direction = travel.fuzzyZero() ? btVector3(0, 0, 0) : travel.normalized();
        setRayDirection(direction, travel, m_rayDirectionInverse, m_signs, m_lambda_max);
    }

    void testBody(btCollisionObject* object, btTransform const& place) {
        btCollisionWorld::objectQuerySingle(shape, from, to, object, object->getCollisionShape(), place, results,
                                            allowedPenetration);
    }

    // The children that the box swept from one end to the other touches, in the compound's space.
    void testChildren(btCollisionObject* object, btCompoundShape const& compound, btTransform const& place) {
        btVector3 low, high, toLow, toHigh;
        btTransform const toCompound = place.inverse();
        shape->getAabb(toCompound * from, low, high);
        shape->getAabb(toCompound * to, toLow, toHigh);
        low.setMin(toLow);
        high.setMax(toHigh);
        btDbvtVolume const swept = btDbvtVolume::FromMM(low, high);
        btCollisionObjectWrapper compoundWrapper(nullptr, &compound, object, place, -1, -1);
        for (int i = 0; i < compound.getNumChildShapes(); i++) {
            btCollisionShape const* child = compound.getChildShape(i);
            btTransform const& childPlace = compound.getChildTransform(i);
            btVector3 childLow, childHigh;
            child->getAabb(childPlace, childLow, childHigh);
            if (!Intersect(btDbvtVolume::FromMM(childLow, childHigh), swept))
                continue;
            btTransform const childInWorld = place * childPlace;
            btCollisionObjectWrapper wrapper(&compoundWrapper, child, object, childInWorld, -1, i);
            ChildSweepResults childResults(results, i);
            btCollisionWorld::objectQuerySingleInternal(shape, from, to, &wrapper, childResults, allowedPenetration);
        }
    }
};

void sweepOverBodies(btCollisionWorld& world, btConvexShape const* shape, btTransform const& from,
                     btTransform const& to, btCollisionWorld::ConvexResultCallback& results,
                     btScalar allowedPenetration) {
    // The box that holds the shape through its turn on the way, as Bullet's sweep takes it.
    btVector3 linear, angular;
    btTransformUtil::calculateVelocity(from, to, 1.0f, linear, angular);
    btTransform turn(from.getRotation());
    btVector3 low, high;
    shape->calculateTemporalAabb(turn, btVector3(0, 0, 0), angular, 1.0f, low, high);
    SweepOverBodies sweep(shape, from, to, results, allowedPenetration);
    world.getBroadphase()->rayTest(from.getOrigin(), to.getOrigin(), sweep, low, high);
}

bool passesFilter(btBroadphaseProxy const* proxy, int group, int mask) {
    return proxy && (proxy->m_collisionFilterGroup & mask) != 0 && (group & proxy->m_collisionFilterMask) != 0;
}

// Keeps Bullet's heightfield out of a ray test (the terrain answers rays itself) and passes
// everything else to the wrapped callback, following its closest fraction so that Bullet's
// early cut-off stays right.
struct WithoutTerrainRayCallback : public btCollisionWorld::RayResultCallback {
    btCollisionWorld::RayResultCallback& wrapped;

    // `copySettings`: take the wrapped callback's fraction, filter and flags (rayTest, which
    // serves callers' own callbacks); otherwise the query defaults.
    WithoutTerrainRayCallback(btCollisionWorld::RayResultCallback& wrapped, bool copySettings) : wrapped(wrapped) {
        if (copySettings) {
            m_closestHitFraction = wrapped.m_closestHitFraction;
            m_collisionFilterGroup = wrapped.m_collisionFilterGroup;
            m_collisionFilterMask = wrapped.m_collisionFilterMask;
            m_flags = wrapped.m_flags;
        } else {
            m_closestHitFraction = 1.0f;
            m_collisionFilterGroup = queryGroup;
            m_collisionFilterMask = queryMask;
            m_flags = 0;
        }
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto const* object = static_cast<btCollisionObject const*>(proxy->m_clientObject);
        if (object->getCollisionShape() && object->getCollisionShape()->getShapeType() == TERRAIN_SHAPE_PROXYTYPE)
            return false;
        return wrapped.needsCollision(proxy);
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
        btScalar answer = wrapped.addSingleResult(result, normalInWorldSpace);
        m_closestHitFraction = wrapped.m_closestHitFraction;
        m_collisionObject = wrapped.m_collisionObject;
        return answer;
    }
};

// The terrain's answer for a ray: the tile hit, or null.
struct TerrainHit {
    btRigidBody* tile = nullptr;
    float fraction = 1.0f;
    btVector3 normal = btVector3(0, 1, 0);
};

TerrainHit askTerrain(Terrain const& terrain, btVector3 const& from, btVector3 const& to) {
    TerrainHit hit;
    hit.tile = terrain.raycast(from, to, hit.fraction, hit.normal);
    return hit;
}

bool isIgnored(btCollisionObject const* object, btRigidBody const* ignore1, btRigidBody const* ignore2) {
    return object == ignore1 || object == ignore2;
}

// All hits of a ray, terrain included, in the order collected.
void collectAllHits(PhysicsWorld const& world, btVector3 const& from, btVector3 const& to,
                    IgnoringAllHitsRayCallback& hits) {
    if (!world.terrain) {
        rayOverBodies(*world.dynamicsWorld, from, to, hits);
        return;
    }
    WithoutTerrainRayCallback withoutTerrain(hits, false);
    rayOverBodies(*world.dynamicsWorld, from, to, withoutTerrain);
    TerrainHit terrainHit = askTerrain(*world.terrain, from, to);
    if (!terrainHit.tile || terrainHit.fraction > hits.m_closestHitFraction)
        return;
    if (isIgnored(terrainHit.tile, hits.ignore1, hits.ignore2) ||
        !passesFilter(terrainHit.tile->getBroadphaseHandle(), hits.m_collisionFilterGroup, hits.m_collisionFilterMask))
        return;
    hits.m_collisionObjects.push_back(terrainHit.tile);
    hits.m_hitParts.push_back(-1);
    hits.m_hitNormalWorld.push_back(terrainHit.normal);
    btVector3 point = from + (to - from) * terrainHit.fraction;
    hits.m_hitPointWorld.push_back(point);
    hits.m_hitFractions.push_back(terrainHit.fraction);
    hits.m_collisionObject = terrainHit.tile;
}

} // namespace

// The sweep callback: Bullet's closest convex result, minus the moving body itself, objects the
// filter refuses, objects without contact response, and surfaces the sweep moves away from.
struct btClosestNotMeConvexResultCallback : public btCollisionWorld::ClosestConvexResultCallback {
    btCollisionObject* me;
    float allowedPenetration = 0.0f;
    btOverlappingPairCache* pairCache;
    btDispatcher* dispatcher;
    std::function<bool(btCollisionObject const*)> filter;
    int hitPart = -1; // the compound child of the closest hit, or -1

    btClosestNotMeConvexResultCallback(btCollisionObject* me, btVector3 const& fromA, btVector3 const& toA,
                                       btOverlappingPairCache* pairCache, btDispatcher* dispatcher,
                                       std::function<bool(btCollisionObject const*)> filter)
        : ClosestConvexResultCallback(fromA, toA), me(me), pairCache(pairCache), dispatcher(dispatcher),
          filter(std::move(filter)) {}

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
        if (result.m_hitCollisionObject == me || !result.m_hitCollisionObject->hasContactResponse())
            return 1.0f;
        btVector3 normal = normalInWorldSpace
                               ? result.m_hitNormalLocal
                               : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        // Moving away from (or along) the surface: no hit, so a body can leave a wall it touches.
        if (normal.dot(m_convexToWorld - m_convexFromWorld) >= -allowedPenetration)
            return 1.0f;
        hitPart = partOf(result.m_localShapeInfo);
        btScalar answer = ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
        // Bullet stops testing bodies, and this sweep pieces, once the closest hit is at 0.
        if (anyHitEnds)
            m_closestHitFraction = 0;
        return answer;
    }

    // Set when only whether anything is hit matters: the first hit ends the sweep.
    bool anyHitEnds = false;

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (object == me)
            return false;
        if (filter && filter(object))
            return false;
        if (!ClosestConvexResultCallback::needsCollision(proxy))
            return false;
        if (!me)
            return true;
        if (pairCache->getOverlapFilterCallback() && me->getBroadphaseHandle() &&
            !pairCache->getOverlapFilterCallback()->needBroadphaseCollision(proxy, me->getBroadphaseHandle()))
            return false;
        if (!dispatcher->needsCollision(me, object))
            return false;
        if (!dispatcher->needsResponse(me, object))
            return false;
        if (!box || !object->getCollisionShape()->isCompound())
            return true;
        // Bullet would test every piece whose bounds meet the sweep's; this tests the same pieces
        // in the same order, leaving out those the box never comes near or only after the
        // closest hit so far, and reports the body as done.
        const_cast<btClosestNotMeConvexResultCallback*>(this)->sweepCompound(*object);
        return false;
    }

    // The moving box and its placements, set for the one sweep this callback serves.
    btBoxShape const* box = nullptr;
    btTransform from, to;

private:
    struct Pieces : public btDbvt::ICollide {
        btClosestNotMeConvexResultCallback& sweep;
        btCollisionObject const& object;
        btCompoundShape const& compound;
        btCollisionObjectWrapper const& whole;
        SweptBox moving;
        Pieces(btClosestNotMeConvexResultCallback& sweep, btCollisionObject const& object,
               btCompoundShape const& compound, btCollisionObjectWrapper const& whole, SweptBox const& moving)
            : sweep(sweep), object(object), compound(compound), whole(whole), moving(moving) {}
        void Process(btDbvtNode const* leaf) override {
            // Bullet takes a hit only when it comes before the closest one; a piece's hit comes
            // no sooner than the box gets within Bullet's own contact distance (0.001) of the
            // piece's bounds, and `pieceGap` is well above that.
            if (sweep.m_closestHitFraction <= 0)
                return;
            SweptBox::Span span = moving.near(leaf->volume.Mins(), leaf->volume.Maxs(), pieceGap);
            if (span.empty() || span.first >= sweep.m_closestHitFraction)
                return;
            int index = leaf->dataAsInt;
            btTransform place = object.getWorldTransform() * compound.getChildTransform(index);
            btCollisionObjectWrapper piece(&whole, compound.getChildShape(index), &object, place, -1, index);
            ChildSweepResults results(sweep, index);
            btCollisionWorld::objectQuerySingleInternal(sweep.box, sweep.from, sweep.to, &piece, results, 0.0f);
        }
    };

    static constexpr float pieceGap = 0.01f;

    void sweepCompound(btCollisionObject const& object) {
        auto const& compound = *static_cast<btCompoundShape const*>(object.getCollisionShape());
        btTransform inverse = object.getWorldTransform().inverse();
        btTransform localFrom = inverse * from, localTo = inverse * to;
        btVector3 mins, maxs, toMins, toMaxs;
        box->getAabb(localFrom, mins, maxs);
        box->getAabb(localTo, toMins, toMaxs);
        mins.setMin(toMins);
        maxs.setMax(toMaxs);
        btCollisionObjectWrapper whole(nullptr, &compound, &object, object.getWorldTransform(), -1, -1);
        Pieces pieces(*this, object, compound, whole,
                      SweptBox(box->getHalfExtentsWithMargin(), localFrom, localTo.getOrigin()));
        if (btDbvt const* tree = compound.getDynamicAabbTree()) {
            tree->collideTV(tree->m_root, btDbvtVolume::FromMM(mins, maxs), pieces);
            return;
        }
        // Without a tree Bullet tests every child: the same, each by its own bounds.
        for (int index = 0; index < compound.getNumChildShapes(); index++) {
            btDbvtNode leaf{};
            compound.getChildShape(index)->getAabb(compound.getChildTransform(index), mins, maxs);
            leaf.volume = btDbvtVolume::FromMM(mins, maxs);
            leaf.dataAsInt = index;
            pieces.Process(&leaf);
        }
    }
};

void PhysicsWorld::rayTest(btVector3 const& from, btVector3 const& to,
                           btCollisionWorld::RayResultCallback& callback) const {
    if (!terrain) {
        rayOverBodies(*dynamicsWorld, from, to, callback);
        return;
    }
    WithoutTerrainRayCallback withoutTerrain(callback, true);
    rayOverBodies(*dynamicsWorld, from, to, withoutTerrain);
    TerrainHit hit = askTerrain(*terrain, from, to);
    if (!hit.tile || hit.fraction > callback.m_closestHitFraction || !hit.tile->getBroadphaseHandle() ||
        !callback.needsCollision(hit.tile->getBroadphaseHandle()))
        return;
    btCollisionWorld::LocalRayResult result(hit.tile, nullptr, hit.normal, hit.fraction);
    callback.addSingleResult(result, true);
}

float PhysicsWorld::rayHitFraction(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                                   btRigidBody const* ignore2) const {
    IgnoringClosestRayCallback closest(from, to, ignore1, ignore2);
    if (!terrain) {
        rayOverBodies(*dynamicsWorld, from, to, closest);
        return closest.hasHit() ? closest.m_closestHitFraction : 1.0f;
    }
    WithoutTerrainRayCallback withoutTerrain(closest, false);
    rayOverBodies(*dynamicsWorld, from, to, withoutTerrain);
    TerrainHit hit = askTerrain(*terrain, from, to);
    if (hit.tile && hit.fraction <= closest.m_closestHitFraction && !isIgnored(hit.tile, ignore1, ignore2) &&
        passesFilter(hit.tile->getBroadphaseHandle(), queryGroup, queryMask))
        return hit.fraction;
    return closest.hasHit() ? closest.m_closestHitFraction : 1.0f;
}

btCollisionObject* PhysicsWorld::doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore,
                                           btVector3& hitPoint, btVector3& hitNormal,
                                           btRigidBody const* ignore2) const {
    int part;
    return doRaycast(from, to, ignore, hitPoint, hitNormal, ignore2, part);
}

btCollisionObject* PhysicsWorld::doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore,
                                           btVector3& hitPoint, btVector3& hitNormal, btRigidBody const* ignore2,
                                           int& hitPart) const {
    IgnoringAllHitsRayCallback hits(from, to, nullptr, nullptr);
    collectAllHits(*this, from, to, hits);

    int best = -1;
    float bestDistance = 0;
    for (int i = 0; i < hits.m_collisionObjects.size(); i++) {
        btCollisionObject const* object = hits.m_collisionObjects[i];
        if (object == ignore || (ignore2 && object == ignore2))
            continue;
        // Only bodies can be answered; a ghost object on the line does not hide one.
        if (!isBody(object))
            continue;
        float distance = (hits.m_hitPointWorld[i] - from).length();
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            hitPoint = hits.m_hitPointWorld[i];
            hitNormal = hits.m_hitNormalWorld[i];
            hitPart = hits.m_hitParts[i];
        }
    }
    if (best < 0)
        return nullptr;
    return const_cast<btCollisionObject*>(hits.m_collisionObjects[best]);
}

btCollisionObject* PhysicsWorld::doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore) const {
    btVector3 point, normal;
    return doRaycast(from, to, ignore, point, normal, nullptr);
}

float PhysicsWorld::solidThickness(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                                   btRigidBody const* ignore2) const {
    float length = (to - from).length();
    if (!(length > 0))
        return 0;

    IgnoringAllHitsRayCallback forward(from, to, ignore1, ignore2);
    collectAllHits(*this, from, to, forward);
    if (forward.m_collisionObjects.size() == 0)
        return 0;
    IgnoringAllHitsRayCallback backward(to, from, ignore1, ignore2);
    collectAllHits(*this, to, from, backward);
    if (backward.m_collisionObjects.size() == 0)
        return 0;

    // Each entry is paired with where the line leaves the same body: 1 - its backward fraction.
    float total = 0;
    for (int i = 0; i < forward.m_collisionObjects.size(); i++) {
        float entry = forward.m_hitFractions[i];
        if (entry < startsInsideFraction)
            continue;
        for (int j = 0; j < backward.m_collisionObjects.size(); j++) {
            if (backward.m_collisionObjects[j] != forward.m_collisionObjects[i])
                continue;
            // The bricks of one chunk share a body: each is a body of its own here.
            if (forward.m_collisionObjects[i]->getUserIndex() == bodyKindBrick &&
                backward.m_hitParts[j] != forward.m_hitParts[i])
                continue;
            float fromEnd = backward.m_hitFractions[j];
            if (fromEnd >= startsInsideFraction && entry < 1 - fromEnd)
                total += (1 - fromEnd - entry) * length;
            break;
        }
    }
    return total;
}

BoxSweepHit PhysicsWorld::boxSweep(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                                   btRigidBody* ignore, std::function<bool(btCollisionObject const*)> filter, int group,
                                   int mask) {
    return sweepBox(halfExtents, from, to, ignore, std::move(filter), group, mask, false);
}

bool PhysicsWorld::boxSweepMeets(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                                 btRigidBody* ignore, int group, int mask) {
    return sweepBox(halfExtents, from, to, ignore, {}, group, mask, true).object != nullptr;
}

BoxSweepHit PhysicsWorld::sweepBox(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                                   btRigidBody* ignore, std::function<bool(btCollisionObject const*)> filter, int group,
                                   int mask, bool anyHit) {
    BoxSweepHit hit;
    if (!ignore)
        error("PhysicsWorld::boxSweep: no moving body given");
    btClosestNotMeConvexResultCallback callback(ignore, from.getOrigin(), to.getOrigin(),
                                                broadphase->getOverlappingPairCache(), dispatcher.get(),
                                                std::move(filter));
    callback.anyHitEnds = anyHit;
    callback.m_collisionFilterGroup = group;
    callback.m_collisionFilterMask = mask;
    btBoxShape box(halfExtents);
    // The pieces of compound bodies are left out by the box's own path only while it keeps its
    // rotation (the callback walks them itself); a turning sweep leaves them to the walk below.
    if (from.getBasis() == to.getBasis()) {
        callback.box = &box;
        callback.from = from;
        callback.to = to;
    }
    sweepOverBodies(*dynamicsWorld, &box, from, to, callback, 0.0f);
    if (callback.m_closestHitFraction < 1.0f) {
        hit.object = callback.m_hitCollisionObject;
        hit.point = callback.m_hitPointWorld;
        hit.fraction = callback.m_closestHitFraction;
        hit.normal = callback.m_hitNormalWorld;
        hit.part = callback.hitPart;
    }
    return hit;
}

btCollisionObject const* PhysicsWorld::boxSweepTest(btVector3 const& halfExtents, btTransform const& from,
                                                    btTransform const& to, btRigidBody* ignore) {
    return boxSweep(halfExtents, from, to, ignore, {}, queryGroup, queryMask).object;
}

btCollisionObject* PhysicsWorld::getFirstContact(btCollisionObject const* body, float maxDistance, btVector3& point,
                                                 btVector3& normal,
                                                 std::function<bool(btCollisionObject const*)> filter) const {
    int part;
    return getFirstContact(body, maxDistance, point, normal, std::move(filter), part);
}

btCollisionObject* PhysicsWorld::getFirstContact(btCollisionObject const* body, float maxDistance, btVector3& point,
                                                 btVector3& normal,
                                                 std::function<bool(btCollisionObject const*)> filter,
                                                 int& part) const {
    btCollisionObject* found = nullptr;
    forEachManifoldOf(body, [&](btPersistentManifold* manifold, bool bodyIsA) {
        btCollisionObject const* candidate = bodyIsA ? manifold->getBody1() : manifold->getBody0();
        if (!isBody(candidate) || !candidate->hasContactResponse() || (filter && filter(candidate)))
            return true;
        for (int j = 0; j < manifold->getNumContacts(); j++) {
            btManifoldPoint const& contact = manifold->getContactPoint(j);
            if (!(contact.getDistance() < maxDistance))
                continue;
            // Bullet's normal on B points from B towards A.
            if (bodyIsA) {
                point = contact.getPositionWorldOnB();
                normal = contact.m_normalWorldOnB;
            } else {
                point = contact.getPositionWorldOnA();
                normal = -contact.m_normalWorldOnB;
            }
            normal.setW(0);
            part = bodyIsA ? contact.m_index1 : contact.m_index0;
            found = const_cast<btCollisionObject*>(candidate);
            return false;
        }
        return true;
    });
    return found;
}

std::vector<btCollisionObject*> PhysicsWorld::getTouching(btCollisionObject const* body) const {
    return getTouching(body, -1);
}

std::vector<btCollisionObject*> PhysicsWorld::getTouching(btCollisionObject const* body, int part) const {
    std::vector<btCollisionObject*> touching;
    getTouching(body, part, touching);
    return touching;
}

void PhysicsWorld::getTouching(btCollisionObject const* body, int part,
                               std::vector<btCollisionObject*>& touching) const {
    touching.clear();
    forEachManifoldOf(body, [&](btPersistentManifold* manifold, bool bodyIsA) {
        btCollisionObject const* other = bodyIsA ? manifold->getBody1() : manifold->getBody0();
        if (!isBody(other))
            return true;
        for (int j = 0; j < manifold->getNumContacts(); j++) {
            btManifoldPoint const& contact = manifold->getContactPoint(j);
            if (part >= 0 && (bodyIsA ? contact.m_index0 : contact.m_index1) != part)
                continue;
            if (contact.getDistance() < 0) {
                touching.push_back(const_cast<btCollisionObject*>(other));
                break;
            }
        }
        return true;
    });
}

} // namespace qvl::simulation

#include "simulation/ReducedCompoundCollision.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

namespace qvl::simulation {

namespace {

// How far past a contact's surface the seam test looks (see processCollision).
constexpr btScalar seamProbe = 0.02f;

btDbvtVolume volumeIn(btDbvtVolume const& volume, btTransform const& place) {
    btVector3 low, high;
    btTransformAabb(volume.Mins(), volume.Maxs(), 0, place, low, high);
    return btDbvtVolume::FromMM(low, high);
}

// One contact of a child pair, in the pair's order: the normal points from body 1 towards body 0
// and `point` lies on body 1, as btManifoldResult::addContactPoint takes them.
struct ChildContact {
    btVector3 normal;
    btVector3 point;
    btScalar depth;
    int child0, child1;
    btVector3 inZero = btVector3(0, 0, 0); // `point` turned into body 0's axes
    int seam = -1;                         // at a seam (1), not (0), not yet known (-1)
};

// Takes the contacts that a child pair's detector reports instead of writing them into a manifold.
class ContactGatherer : public btManifoldResult {
public:
    ContactGatherer(btCollisionObjectWrapper const* body0, btCollisionObjectWrapper const* body1,
                    std::vector<ChildContact>& contacts)
        : btManifoldResult(body0, body1), first(body0->getCollisionObject()), contacts(contacts) {}

    void addContactPoint(btVector3 const& normalOnB, btVector3 const& pointOnB, btScalar depth) override {
        // A child algorithm that made its manifold with the bodies the other way round reports
        // in the manifold's order.
        if (m_manifoldPtr && m_manifoldPtr->getBody0() != first)
            contacts.push_back({-normalOnB, pointOnB + normalOnB * depth, depth, child0, child1});
        else
            contacts.push_back({normalOnB, pointOnB, depth, child0, child1});
    }

    int child0 = -1, child1 = -1;

private:
    btCollisionObject const* first;
    std::vector<ChildContact>& contacts;
};

// The children of both sides at one place in the world, as child wrappers.
struct ChildPairPlaces {
    ChildPairPlaces(btCollisionObjectWrapper const* body0, btCompoundShape const& compound0,
                    btCollisionObjectWrapper const* body1, btCompoundShape const& compound1, int child0, int child1)
        : place0(body0->getWorldTransform() * compound0.getChildTransform(child0)),
          place1(body1->getWorldTransform() * compound1.getChildTransform(child1)),
          wrap0(body0, compound0.getChildShape(child0), body0->getCollisionObject(), place0, -1, child0),
          wrap1(body1, compound1.getChildShape(child1), body1->getCollisionObject(), place1, -1, child1) {}
    // A wrapper keeps a reference to its transform.
    btTransform place0, place1;
    btCollisionObjectWrapper wrap0, wrap1;
};

// The corners of a patch of contacts: of `ids` (indices into `contacts`), those farthest along
// the four diagonals of the plane across `axis` of body 0 that `atSeam` (asked at most once a
// contact, and only of those in the running) does not rule out. A patch keeps its corners while
// the bodies move a little, so the same points come back each call and the manifold keeps them
// (with what the solver learnt of them) instead of taking new ones. Returns how many it wrote.
template <typename AtSeam>
int cornersOf(std::vector<ChildContact>& contacts, std::vector<int> const& ids, int axis, AtSeam&& atSeam,
              int (&chosen)[4]) {
    int const u = (axis + 1) % 3, v = (axis + 2) % 3;
    auto ruledOut = [&](ChildContact& contact) {
        if (contact.seam < 0)
            contact.seam = atSeam(contact) ? 1 : 0;
        return contact.seam == 1;
    };
    int count = 0;
    for (int corner = 0; corner < 4; corner++) {
        btScalar const alongU = corner & 1 ? -1 : 1, alongV = corner & 2 ? -1 : 1;
        // Mostly the farthest is no seam. Where many are (a side's patch of them), each is asked
        // once and the farthest of the rest taken, so the cost stays a few passes.
        constexpr int tries = 8;
        for (int attempt = 0; attempt <= tries; attempt++) {
            if (attempt == tries)
                for (int id : ids)
                    ruledOut(contacts[static_cast<size_t>(id)]);
            int best = -1;
            btScalar farthest = -BT_LARGE_FLOAT;
            for (int id : ids) {
                ChildContact const& contact = contacts[static_cast<size_t>(id)];
                btScalar const along = alongU * contact.inZero[u] + alongV * contact.inZero[v];
                if (contact.seam != 1 && along > farthest) {
                    farthest = along;
                    best = id;
                }
            }
            if (best < 0)
                break;
            if (ruledOut(contacts[static_cast<size_t>(best)]))
                continue;
            if (std::find(chosen, chosen + count, best) == chosen + count)
                chosen[count++] = best;
            break;
        }
    }
    return count;
}

// For each child of one side, the children of the other side it was paired with in a call.
class PartnerLists {
public:
    // From the pairs (child of body 0, child of body 1): of body 0's children with `ofFirst`,
    // else of body 1's; `children` is that side's count.
    void build(std::vector<std::pair<int, int>> const& pairs, int children, bool ofFirst) {
        first.assign(static_cast<size_t>(children) + 1, 0);
        for (auto const& pair : pairs)
            first[static_cast<size_t>(ofFirst ? pair.first : pair.second) + 1]++;
        for (size_t child = 1; child < first.size(); child++)
            first[child] += first[child - 1];
        filled.assign(first.begin(), first.end() - 1);
        partners.resize(pairs.size());
        for (auto const& pair : pairs)
            partners[static_cast<size_t>(filled[static_cast<size_t>(ofFirst ? pair.first : pair.second)]++)] =
                ofFirst ? pair.second : pair.first;
    }
    int const* begin(int child) const { return partners.data() + first[static_cast<size_t>(child)]; }
    int const* end(int child) const { return partners.data() + first[static_cast<size_t>(child) + 1]; }

private:
    std::vector<int> first, filled, partners;
};

// Whether `point` (in the compound's frame) lies inside one of the box children from `begin` to
// `end` other than `except`.
bool insideOtherBox(btCompoundShape const& compound, int except, btVector3 const& point, int const* begin,
                    int const* end) {
    for (int const* child = begin; child != end; child++) {
        if (*child == except)
            continue;
        btCollisionShape const* shape = compound.getChildShape(*child);
        if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE)
            continue;
        btVector3 const local = compound.getChildTransform(*child).invXform(point).absolute();
        btVector3 const half = static_cast<btBoxShape const*>(shape)->getHalfExtentsWithMargin();
        if (local.x() < half.x() && local.y() < half.y() && local.z() < half.z())
            return true;
    }
    return false;
}

} // namespace

// The dispatcher hands out algorithms from a pool of blocks sized for Bullet's own algorithms.
static_assert(sizeof(ReducedCompoundCollision) <= sizeof(btCompoundCompoundCollisionAlgorithm));

ReducedCompoundCollision::ReducedCompoundCollision(btCollisionAlgorithmConstructionInfo const& info)
    : btCollisionAlgorithm(info) {}

ReducedCompoundCollision::~ReducedCompoundCollision() { forget(); }

void ReducedCompoundCollision::forget() {
    for (btPersistentManifold*& manifold : manifolds)
        if (manifold) {
            m_dispatcher->releaseManifold(manifold);
            manifold = nullptr;
        }
}

btScalar ReducedCompoundCollision::calculateTimeOfImpact(btCollisionObject*, btCollisionObject*,
                                                         btDispatcherInfo const&, btManifoldResult*) {
    return 0;
}

void ReducedCompoundCollision::getAllContactManifolds(btManifoldArray& out) {
    for (btPersistentManifold* manifold : manifolds)
        if (manifold)
            out.push_back(manifold);
}

void ReducedCompoundCollision::processCollision(btCollisionObjectWrapper const* body0,
                                                btCollisionObjectWrapper const* body1,
                                                btDispatcherInfo const& dispatchInfo, btManifoldResult* result) {
    btCollisionObject const* object0 = body0->getCollisionObject();
    btCollisionObject const* object1 = body1->getCollisionObject();
    // A manifold keeps its bodies in the order it was made with.
    for (btPersistentManifold* manifold : manifolds)
        if (manifold && manifold->getBody0() != object0) {
            forget();
            break;
        }

    auto const& compound0 = *static_cast<btCompoundShape const*>(body0->getCollisionShape());
    auto const& compound1 = *static_cast<btCompoundShape const*>(body1->getCollisionShape());
    btDbvt const* tree0 = compound0.getDynamicAabbTree();
    btDbvt const* tree1 = compound1.getDynamicAabbTree();
    // Each call leaves the manifolds with its own contacts only: none when nothing touches.
    auto touchNothing = [this] {
        for (btPersistentManifold* manifold : manifolds)
            if (manifold)
                manifold->clearManifold();
    };
    if (!tree0 || !tree0->m_root || !tree1 || !tree1->m_root) {
        touchNothing();
        return;
    }
    btTransform const oneInZero = body0->getWorldTransform().inverse() * body1->getWorldTransform();
    btTransform const zeroInOne = oneInZero.inverse();

    // The overlap of the two compounds' boxes, in each one's own frame.
    btDbvtVolume const& root0 = tree0->m_root->volume;
    btDbvtVolume const& root1 = tree1->m_root->volume;
    btDbvtVolume const root1In0 = volumeIn(root1, oneInZero);
    btDbvtVolume const root0In1 = volumeIn(root0, zeroInOne);
    if (!Intersect(root0, root1In0) || !Intersect(root1, root0In1)) {
        touchNothing();
        return;
    }
    auto overlap = [](btDbvtVolume const& one, btDbvtVolume const& other) {
        btVector3 low = one.Mins(), high = one.Maxs();
        low.setMax(other.Mins());
        high.setMin(other.Maxs());
        return btDbvtVolume::FromMM(low, high);
    };

    // The children's boxes in the overlap, straight from the child list: the overlap of two
    // vehicles lying on each other spans most of either tree, so walking it would cost more.
    auto leavesWithin = [](btCompoundShape const& compound, btDbvtVolume const& region,
                           std::vector<btDbvtNode const*>& leaves) {
        leaves.clear();
        btCompoundShapeChild const* children = const_cast<btCompoundShape&>(compound).getChildList();
        for (int child = 0; child < compound.getNumChildShapes(); child++) {
            btDbvtNode const* node = children[child].m_node;
            if (node && Intersect(node->volume, region))
                leaves.push_back(node);
        }
    };
    thread_local std::vector<btDbvtNode const*> leaves0, leaves1;
    leavesWithin(compound0, overlap(root0, root1In0), leaves0);
    leavesWithin(compound1, overlap(root1, root0In1), leaves1);
    if (leaves0.empty() || leaves1.empty()) {
        touchNothing();
        return;
    }

    // Every pair of children whose boxes meet, each child of the side with fewer leaves in the
    // overlap looked up in the other side's tree.
    int const children0 = compound0.getNumChildShapes(), children1 = compound1.getNumChildShapes();
    thread_local std::vector<ChildContact> contacts;
    thread_local std::vector<std::pair<int, int>> pairs;
    contacts.clear();
    pairs.clear();
    ContactGatherer gatherer(body0, body1, contacts);
    auto collide = [&](int child0, int child1) {
        if (child0 < 0 || child0 >= children0 || child1 < 0 || child1 >= children1)
            return;
        pairs.emplace_back(child0, child1);
        ChildPairPlaces pair(body0, compound0, body1, compound1, child0, child1);
        btCollisionShape const* shape0 = pair.wrap0.getCollisionShape();
        btCollisionShape const* shape1 = pair.wrap1.getCollisionShape();
        if (gCompoundCompoundChildShapePairCallback && !gCompoundCompoundChildShapePairCallback(shape0, shape1))
            return;
        gatherer.child0 = child0;
        gatherer.child1 = child1;
        gatherer.setBody0Wrap(&pair.wrap0);
        gatherer.setBody1Wrap(&pair.wrap1);
        gatherer.setShapeIdentifiersA(-1, child0);
        gatherer.setShapeIdentifiersB(-1, child1);
        gatherer.setPersistentManifold(nullptr);
        if (shape0->getShapeType() == BOX_SHAPE_PROXYTYPE && shape1->getShapeType() == BOX_SHAPE_PROXYTYPE) {
            // Bricks are boxes: their detector, as Bullet's box-box algorithm runs it.
            btBoxBoxDetector detector(static_cast<btBoxShape const*>(shape0), static_cast<btBoxShape const*>(shape1));
            btDiscreteCollisionDetectorInterface::ClosestPointInput input;
            input.m_maximumDistanceSquared = BT_LARGE_FLOAT;
            input.m_transformA = pair.place0;
            input.m_transformB = pair.place1;
            detector.getClosestPoints(input, gatherer, dispatchInfo.m_debugDraw);
            return;
        }
        // A special brick's shape: the dispatcher's algorithm for the pair, for this call only.
        btCollisionAlgorithm* algorithm =
            m_dispatcher->findAlgorithm(&pair.wrap0, &pair.wrap1, nullptr, BT_CONTACT_POINT_ALGORITHMS);
        if (!algorithm)
            return;
        algorithm->processCollision(&pair.wrap0, &pair.wrap1, dispatchInfo, &gatherer);
        algorithm->~btCollisionAlgorithm();
        m_dispatcher->freeCollisionAlgorithm(algorithm);
    };
    bool const zeroAsks = leaves0.size() <= leaves1.size();
    std::vector<btDbvtNode const*> const& asking = zeroAsks ? leaves0 : leaves1;
    btDbvt const* asked = zeroAsks ? tree1 : tree0;
    btTransform const& intoAsked = zeroAsks ? zeroInOne : oneInZero;
    thread_local std::vector<btDbvtNode const*> pending;
    for (btDbvtNode const* leaf : asking) {
        btDbvtVolume const volume = volumeIn(leaf->volume, intoAsked);
        pending.clear();
        pending.push_back(asked->m_root);
        while (!pending.empty()) {
            btDbvtNode const* node = pending.back();
            pending.pop_back();
            if (!Intersect(node->volume, volume))
                continue;
            if (node->isinternal()) {
                pending.push_back(node->childs[1]);
                pending.push_back(node->childs[0]);
            } else if (zeroAsks) {
                collide(leaf->dataAsInt, node->dataAsInt);
            } else {
                collide(node->dataAsInt, leaf->dataAsInt);
            }
        }
    }

    // The contacts go by the axis of body 0 nearest to their normal, and of each direction the
    // patch's corners are kept, passing over contacts at a seam: a brick sunk a little into the
    // top of a body meets the side of the brick next to the one under it too, and that side is
    // no surface of the body, so its contact would push along the top. Such a contact is known
    // by what lies just past its surface on either side: another brick of that same side.
    thread_local std::vector<int> byDirection[directions];
    for (auto& ids : byDirection)
        ids.clear();
    btTransform const& place0 = body0->getWorldTransform();
    btTransform const& place1 = body1->getWorldTransform();
    btMatrix3x3 const toZero = place0.getBasis().transpose();
    // Just past a contact's surface lies inside its own brick of the other side, so any brick of
    // this side found there was paired with that one.
    thread_local PartnerLists partnersOf0, partnersOf1;
    partnersOf0.build(pairs, children0, true);
    partnersOf1.build(pairs, children1, false);
    auto atSeam = [&](ChildContact const& contact) {
        btVector3 const onZero = contact.point + contact.normal * contact.depth;
        return insideOtherBox(compound0, contact.child0, place0.invXform(onZero - contact.normal * seamProbe),
                              partnersOf1.begin(contact.child1), partnersOf1.end(contact.child1)) ||
               insideOtherBox(compound1, contact.child1, place1.invXform(contact.point + contact.normal * seamProbe),
                              partnersOf0.begin(contact.child0), partnersOf0.end(contact.child0));
    };
    for (size_t id = 0; id < contacts.size(); id++) {
        ChildContact& contact = contacts[id];
        contact.inZero = toZero * contact.point;
        btVector3 const normal = toZero * contact.normal;
        int const axis = normal.absolute().maxAxis();
        byDirection[axis * 2 + (normal[axis] < 0 ? 1 : 0)].push_back(static_cast<int>(id));
    }
    btCollisionObjectWrapper const* saved0 = result->getBody0Wrap();
    btCollisionObjectWrapper const* saved1 = result->getBody1Wrap();
    for (int direction = 0; direction < directions; direction++) {
        btPersistentManifold*& manifold = manifolds[direction];
        if (byDirection[direction].empty()) {
            if (manifold)
                manifold->clearManifold();
            continue;
        }
        int chosen[4];
        int const count = cornersOf(contacts, byDirection[direction], direction / 2, atSeam, chosen);
        if (!manifold)
            manifold = m_dispatcher->getNewManifold(object0, object1);
        // A point of before stays only where one of the new ones takes its place (and keeps what
        // the solver learnt of it): the manifold holds this
        // call's corners, not where the patch was.
        btScalar const reach = manifold->getContactBreakingThreshold();
        for (int point = manifold->getNumContacts(); point-- > 0;) {
            btVector3 const& before = manifold->getContactPoint(point).m_localPointA;
            bool taken = false;
            for (int one = 0; one < count && !taken; one++) {
                ChildContact const& contact = contacts[static_cast<size_t>(chosen[one])];
                btVector3 const onZero = contact.point + contact.normal * contact.depth;
                taken = (place0.invXform(onZero) - before).length2() < reach * reach;
            }
            if (!taken)
                manifold->removeContactPoint(point);
        }
        result->setPersistentManifold(manifold);
        for (int one = 0; one < count; one++) {
            ChildContact const& contact = contacts[static_cast<size_t>(chosen[one])];
            ChildPairPlaces pair(body0, compound0, body1, compound1, contact.child0, contact.child1);
            result->setBody0Wrap(&pair.wrap0);
            result->setBody1Wrap(&pair.wrap1);
            result->setShapeIdentifiersA(-1, contact.child0);
            result->setShapeIdentifiersB(-1, contact.child1);
            result->addContactPoint(contact.normal, contact.point, contact.depth);
        }
    }
    result->setBody0Wrap(saved0);
    result->setBody1Wrap(saved1);
    result->setPersistentManifold(nullptr);
}

} // namespace qvl::simulation

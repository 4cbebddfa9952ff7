// Bodies that never move, kept where a physics step never walks.
//
// Bullet's world walks its whole object list several times a step (bounding boxes, kinematic
// state, the union-find of its islands), static bodies included, and its broadphase moves every
// new proxy from the set of moving proxies into the set of fixed ones a few steps later, one at
// a time, then re-balances that set for about a hundred steps. With a million bricks that costs
// far more than the step itself. Fixed bodies therefore skip the object list and go straight into
// the fixed set, built as the broadphase would build it.
#include "simulation/PhysicsWorld.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"

namespace qvl::simulation {

namespace {

// Finds the moving proxies whose boxes overlap a new fixed proxy and enters each pair into the
// pair cache, which applies the collision filters; the broadphase does the same for a new proxy.
struct NewFixedPairs : public btDbvt::ICollide {
    btDbvtBroadphase* broadphase;
    btDbvtProxy* proxy;

    NewFixedPairs(btDbvtBroadphase* broadphase, btDbvtProxy* proxy) : broadphase(broadphase), proxy(proxy) {}

    void Process(btDbvtNode const* leaf) override {
        auto* other = static_cast<btDbvtProxy*>(leaf->data);
        if (other == proxy)
            return;
        btDbvtProxy* first = std::min(proxy, other);
        btDbvtProxy* second = std::max(proxy, other);
        broadphase->m_paircache->addOverlappingPair(first, second);
        broadphase->m_newpairs++;
    }
};

// Pairs with the moving set only. The fixed set holds static bodies (which never pair with a
// fixed body) and sleeping bodies: a sleeping body has no contacts, and when it wakes the
// broadphase moves it back to the moving set and finds its pairs with every set then.
void findFixedPairs(btDbvtBroadphase* broadphase, btDbvtProxy* proxy) {
    if (broadphase->m_deferedcollide)
        return;
    NewFixedPairs collider(broadphase, proxy);
    broadphase->m_sets[0].collideTV(broadphase->m_sets[0].m_root, proxy->leaf->volume, collider);
}

} // namespace

void PhysicsWorld::addFixedBody(btRigidBody* body) {
    if (!body || body->getBroadphaseHandle() || !body->isStaticObject()) {
        error("PhysicsWorld::addFixedBody: the body is not a static body outside every world");
        return;
    }
    // What Bullet's world does for a static body: asleep, in the static group, colliding with
    // everything but other static bodies, its box the shape's box without any margin.
    body->setActivationState(ISLAND_SLEEPING);
    btVector3 min, max;
    body->getCollisionShape()->getAabb(body->getWorldTransform(), min, max);
    int const group = btBroadphaseProxy::StaticFilter;
    int const mask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;

    void* memory = btAlignedAlloc(sizeof(btDbvtProxy), 16);
    auto* proxy = new (memory) btDbvtProxy(min, max, body, group, mask);
    proxy->m_uniqueId = ++broadphase->m_gid;
    proxy->stage = btDbvtBroadphase::STAGECOUNT;
    btDbvtVolume volume = btDbvtVolume::FromMM(min, max);
    if (fixedBatchDepth > 0) {
        // A leaf of its own until the batch ends (a leaf is a node without a second child).
        auto* leaf = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
        leaf->volume = volume;
        leaf->parent = nullptr;
        leaf->childs[1] = nullptr;
        leaf->data = proxy;
        proxy->leaf = leaf;
        fixedBatch.push_back(proxy);
    } else {
        proxy->leaf = broadphase->m_sets[1].insert(volume, proxy);
    }
    // The broadphase's list of fixed proxies, linked through links[0] (previous) and links[1].
    btDbvtProxy*& fixedList = broadphase->m_stageRoots[btDbvtBroadphase::STAGECOUNT];
    proxy->links[0] = nullptr;
    proxy->links[1] = fixedList;
    if (fixedList)
        fixedList->links[0] = proxy;
    fixedList = proxy;

    body->setBroadphaseHandle(proxy);
    fixedBodies++;
    if (fixedBatchDepth == 0)
        findFixedPairs(broadphase.get(), proxy);
}

void PhysicsWorld::beginFixedBatch() {
    fixedBatchDepth++;
}

void PhysicsWorld::endFixedBatch() {
    if (fixedBatchDepth == 0)
        return;
    if (--fixedBatchDepth == 0)
        flushFixedBatch();
}

void PhysicsWorld::flushFixedBatch() {
    if (fixedBatch.empty())
        return;
    btDbvt& fixedSet = broadphase->m_sets[1];
    // Every leaf of the set: the old tree's (its inner nodes freed) and the new ones. A leaf
    // without a finite box (the ground plane, once the broadphase moved it here) stays out of the
    // sorted build: the build measures boxes by their volume, which is infinite for it, and then
    // finds no pair to join and writes outside its list.
    std::vector<btDbvtNode*> level;
    std::vector<btDbvtNode*> unbounded;
    level.reserve(static_cast<size_t>(fixedSet.m_leaves) + fixedBatch.size());
    auto take = [&](btDbvtNode* leaf) {
        btVector3 extent = leaf->volume.Lengths();
        btScalar size = extent.x() * extent.y() * extent.z();
        (std::isfinite(size) ? level : unbounded).push_back(leaf);
    };
    std::vector<btDbvtNode*> walk;
    if (fixedSet.m_root)
        walk.push_back(fixedSet.m_root);
    while (!walk.empty()) {
        btDbvtNode* node = walk.back();
        walk.pop_back();
        if (node->isleaf()) {
            take(node);
            continue;
        }
        walk.push_back(node->childs[0]);
        walk.push_back(node->childs[1]);
        btAlignedFree(node);
    }
    for (btDbvtProxy* proxy : fixedBatch)
        take(proxy->leaf);
    // Join the bounded leaves under a quick balanced tree of any shape; the tree's own top-down
    // build then sorts all of it at once, in O(n log n).
    auto join = [&](btDbvtNode* first, btDbvtNode* second) {
        auto* parent = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
        Merge(first->volume, second->volume, parent->volume);
        parent->childs[0] = first;
        parent->childs[1] = second;
        first->parent = parent;
        second->parent = parent;
        return parent;
    };
    size_t leaves = level.size();
    while (level.size() > 1) {
        size_t joined = 0;
        for (size_t i = 0; i + 1 < level.size(); i += 2)
            level[joined++] = join(level[i], level[i + 1]);
        if (level.size() % 2 == 1)
            level[joined++] = level.back();
        level.resize(joined);
    }
    fixedSet.m_root = level.empty() ? nullptr : level.front();
    fixedSet.m_leaves = static_cast<int>(leaves);
    if (fixedSet.m_root) {
        fixedSet.m_root->parent = nullptr;
        // Below two leaves the build would compare every pair of a group, which is cubic in its size.
        fixedSet.optimizeTopDown(2);
    }
    for (btDbvtNode* leaf : unbounded) {
        fixedSet.m_root = fixedSet.m_root ? join(fixedSet.m_root, leaf) : leaf;
        fixedSet.m_root->parent = nullptr;
        fixedSet.m_leaves++;
    }
    for (btDbvtProxy* proxy : fixedBatch)
        findFixedPairs(broadphase.get(), proxy);
    fixedBatch.clear();
}

void PhysicsWorld::refreshFixedBody(btRigidBody* body) {
    auto* proxy = body ? static_cast<btDbvtProxy*>(body->getBroadphaseHandle()) : nullptr;
    if (!proxy || body->getWorldArrayIndex() != -1 || proxy->stage != btDbvtBroadphase::STAGECOUNT) {
        error("PhysicsWorld::refreshFixedBody: the body is not a fixed body of this physics world");
        return;
    }
    btVector3 min, max;
    body->getCollisionShape()->getAabb(body->getWorldTransform(), min, max);
    proxy->m_aabbMin = min;
    proxy->m_aabbMax = max;
    btDbvtVolume volume = btDbvtVolume::FromMM(min, max);
    btDbvt& fixedSet = broadphase->m_sets[1];
    if (!proxy->leaf->parent && fixedSet.m_root != proxy->leaf) {
        // Still waiting in a batch: the build at its end places it.
        proxy->leaf->volume = volume;
        return;
    }
    fixedSet.update(proxy->leaf, volume);
    findFixedPairs(broadphase.get(), proxy);
}

void PhysicsWorld::fixedBodyPartRemoved(btRigidBody const* body, int removed, int moved) {
    forEachManifoldOf(body, [&](btPersistentManifold* manifold, bool bodyIsA) {
        // From the end: a removal moves the manifold's last point into the freed place.
        for (int j = manifold->getNumContacts(); j-- > 0;) {
            btManifoldPoint& point = manifold->getContactPoint(j);
            int& part = bodyIsA ? point.m_index0 : point.m_index1;
            if (part == removed)
                manifold->removeContactPoint(j);
            else if (part == moved)
                part = removed;
        }
        return true;
    });
}

bool PhysicsWorld::removeFixedBody(btRigidBody* body) {
    auto* proxy = body ? static_cast<btDbvtProxy*>(body->getBroadphaseHandle()) : nullptr;
    if (!proxy || body->getWorldArrayIndex() != -1 || proxy->stage != btDbvtBroadphase::STAGECOUNT) {
        error("PhysicsWorld::removeFixedBody: the body is not a fixed body of this physics world");
        return false;
    }
    // A body still waiting in a batch has no place in the tree yet.
    flushFixedBatch();
    dropRopesOf(body);
    // As Bullet's world removes an object: pairs (and their contact points) first, then the proxy.
    broadphase->getOverlappingPairCache()->cleanProxyFromPairs(proxy, dispatcher.get());
    broadphase->destroyProxy(proxy, dispatcher.get());
    body->setBroadphaseHandle(nullptr);
    fixedBodies--;
    return true;
}

} // namespace qvl::simulation

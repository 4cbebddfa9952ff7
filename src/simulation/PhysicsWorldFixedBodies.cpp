// Bodies that never move, kept where a physics step never walks.
//
// Bullet's world walks its whole object list several times a step (bounding boxes, kinematic
// state, the union-find of its islands), static bodies included, and its broadphase moves every
// new proxy from the set of moving proxies into the set of fixed ones a few steps later, one at
// a time, then re-balances that set for about a hundred steps. With a million bricks that costs
// far more than the step itself. Fixed bodies therefore skip the object list and go straight into
// the fixed set, which is kept balanced here as it grows (and the broadphase's own re-balancing
// is switched off, see PhysicsWorld::substepStarting).
#include "simulation/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// The fixed set stays balanced as it grows the way a scapegoat tree does: after an insertion
// that leaves a leaf deeper than log(n) / log(1 / balanceShare), the lowest ancestor that is too
// deep for the number of leaves under it is rebuilt balanced. Every leaf stays within that depth
// whatever order the bodies come in (a world sent row by row would otherwise grow the tree into
// long lists at its edge), at an amortised O(log² n) per insertion.
constexpr double balanceShare = 0.7;

int depthAllowed(int leaves) { return static_cast<int>(std::log(std::max(leaves, 1)) / std::log(1.0 / balanceShare)); }

int leavesUnder(btDbvtNode const* node) {
    int leaves = 0;
    std::vector<btDbvtNode const*> walk{node};
    while (!walk.empty()) {
        btDbvtNode const* next = walk.back();
        walk.pop_back();
        if (next->isleaf()) {
            leaves++;
        } else {
            walk.push_back(next->childs[0]);
            walk.push_back(next->childs[1]);
        }
    }
    return leaves;
}

// Inner nodes that a rebuild took apart, for the build that follows (which needs one fewer than
// its leaves, as many as it took apart): the rebuild reuses memory it has just walked instead of
// freeing every node and allocating it again. Frees what no build took.
class InnerNodes {
public:
    InnerNodes() = default;
    InnerNodes(InnerNodes const&) = delete;
    InnerNodes& operator=(InnerNodes const&) = delete;
    ~InnerNodes() {
        for (btDbvtNode* node : spare)
            btAlignedFree(node);
    }
    void give(btDbvtNode* node) { spare.push_back(node); }
    void* take() {
        if (spare.empty())
            return btAlignedAlloc(sizeof(btDbvtNode), 16);
        btDbvtNode* node = spare.back();
        spare.pop_back();
        return node;
    }

private:
    std::vector<btDbvtNode*> spare;
};

// Appends the leaves under `node` to `leaves` and gives every inner node on the way to `inner`.
void takeLeaves(btDbvtNode* node, std::vector<btDbvtNode*>& leaves, InnerNodes& inner) {
    std::vector<btDbvtNode*> walk{node};
    while (!walk.empty()) {
        btDbvtNode* next = walk.back();
        walk.pop_back();
        if (next->isleaf()) {
            leaves.push_back(next);
            continue;
        }
        walk.push_back(next->childs[0]);
        walk.push_back(next->childs[1]);
        inner.give(next);
    }
}

btDbvtNode* joinNodes(void* memory, btDbvtNode* first, btDbvtNode* second) {
    auto* parent = new (memory) btDbvtNode();
    Merge(first->volume, second->volume, parent->volume);
    parent->parent = nullptr;
    parent->childs[0] = first;
    parent->childs[1] = second;
    first->parent = parent;
    second->parent = parent;
    return parent;
}

// A leaf and its box's centre, read out of the leaf once: the build compares centres many times,
// and reading each through its leaf, wherever the heap put it, missed the cache every time once
// the set held tens of thousands of bodies.
struct CentredLeaf {
    btVector3 centre;
    btDbvtNode* leaf;
};

// A tree of least depth: halves at the median of the leaves' centres along the axis where they
// spread most.
btDbvtNode* buildBalanced(CentredLeaf* leaves, size_t count, InnerNodes& inner) {
    if (count == 1)
        return leaves[0].leaf;
    btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
    for (size_t i = 0; i < count; i++) {
        low.setMin(leaves[i].centre);
        high.setMax(leaves[i].centre);
    }
    int const axis = (high - low).maxAxis();
    size_t const half = count / 2;
    std::nth_element(leaves, leaves + half, leaves + count,
                     [axis](CentredLeaf const& a, CentredLeaf const& b) { return a.centre[axis] < b.centre[axis]; });
    btDbvtNode* first = buildBalanced(leaves, half, inner);
    btDbvtNode* second = buildBalanced(leaves + half, count - half, inner);
    return joinNodes(inner.take(), first, second);
}

// The tree over `leaves` (at least one), its inner nodes from `inner` first. A leaf without a
// finite box (the ground plane, once the broadphase moved it into the set) goes above the
// others, where it widens no other node's box.
btDbvtNode* buildTree(std::vector<btDbvtNode*>& leaves, InnerNodes& inner) {
    auto unbounded = std::partition(leaves.begin(), leaves.end(), [](btDbvtNode const* leaf) {
        btVector3 extent = leaf->volume.Lengths();
        return std::isfinite(extent.x() * extent.y() * extent.z());
    });
    size_t const bounded = static_cast<size_t>(unbounded - leaves.begin());
    btDbvtNode* root = nullptr;
    if (bounded > 0) {
        std::vector<CentredLeaf> centred(bounded);
        for (size_t i = 0; i < bounded; i++)
            centred[i] = {leaves[i]->volume.Center(), leaves[i]};
        root = buildBalanced(centred.data(), bounded, inner);
    }
    for (auto leaf = unbounded; leaf != leaves.end(); ++leaf)
        root = root ? joinNodes(inner.take(), root, *leaf) : *leaf;
    return root;
}

// Rebuilds the ancestor of a freshly placed node (a leaf, or a balanced group of `leaves`
// leaves `height` levels high) that is deepest below the allowed depth for its own leaves, when
// the node's deepest leaf lies deeper than the whole set allows (see balanceShare).
void keepBalanced(btDbvt& tree, btDbvtNode* placed, int leaves = 1, int height = 0) {
    int depth = height;
    for (btDbvtNode const* node = placed; node->parent; node = node->parent)
        depth++;
    if (depth <= depthAllowed(tree.m_leaves))
        return;
    btDbvtNode* below = placed;
    btDbvtNode* rebuilt = tree.m_root;
    while (btDbvtNode* node = below->parent) {
        leaves += leavesUnder(node->childs[node->childs[0] == below ? 1 : 0]);
        height++;
        if (height > depthAllowed(leaves)) {
            rebuilt = node;
            break;
        }
        below = node;
    }
    btDbvtNode* above = rebuilt->parent;
    int const side = above && above->childs[1] == rebuilt ? 1 : 0;
    std::vector<btDbvtNode*> under;
    InnerNodes inner;
    takeLeaves(rebuilt, under, inner);
    // The same leaves: every box above stays as it is.
    btDbvtNode* replacement = buildTree(under, inner);
    replacement->parent = above;
    if (above)
        above->childs[side] = replacement;
    else
        tree.m_root = replacement;
}

// Puts a node (a leaf, or a group of `leaves` leaves `height` levels high) into the tree as
// Bullet's own insertion does a leaf (down to the nearer child at each node, then widening the
// boxes above), then keeps the tree balanced.
void insertFixedNode(btDbvt& tree, btDbvtNode* placed, int leaves = 1, int height = 0) {
    tree.m_leaves += leaves;
    if (!tree.m_root) {
        placed->parent = nullptr;
        tree.m_root = placed;
        return;
    }
    btDbvtNode* sibling = tree.m_root;
    while (sibling->isinternal())
        sibling = sibling->childs[Select(placed->volume, sibling->childs[0]->volume, sibling->childs[1]->volume)];
    btDbvtNode* above = sibling->parent;
    int const side = above && above->childs[1] == sibling ? 1 : 0;
    btDbvtNode* node = joinNodes(btAlignedAlloc(sizeof(btDbvtNode), 16), sibling, placed);
    node->parent = above;
    if (!above) {
        tree.m_root = node;
    } else {
        above->childs[side] = node;
        for (; above && !above->volume.Contain(node->volume); above = above->parent) {
            Merge(above->childs[0]->volume, above->childs[1]->volume, above->volume);
            node = above;
        }
    }
    keepBalanced(tree, placed, leaves, height);
}

float surfaceOf(btDbvtVolume const& volume) {
    btVector3 size = volume.Lengths();
    return 2 * (size.x() * size.y() + size.y() * size.z() + size.z() * size.x());
}

// A group of new leaves, built balanced, goes into the set as one node where it is compact (no
// inner node's box much larger than its two children's together, as for the neighbouring
// chunks that one packet of a world brings): one walk down the set instead of one a leaf, which
// in a set of tens of thousands of bodies costs a cache miss or two on every level. A group
// spread out (bricks in two places far apart) is split until its parts are compact, so that no
// box of the set spans the empty space between them. Returns whether `node` is compact, and
// counts its leaves and its height into `leaves` and `height`.
bool compactGroup(btDbvtNode const* node, int& leaves, int& height) {
    if (node->isleaf()) {
        leaves = 1;
        height = 0;
        return std::isfinite(surfaceOf(node->volume));
    }
    int leaves0 = 0, height0 = 0, leaves1 = 0, height1 = 0;
    bool const compact0 = compactGroup(node->childs[0], leaves0, height0);
    bool const compact1 = compactGroup(node->childs[1], leaves1, height1);
    leaves = leaves0 + leaves1;
    height = std::max(height0, height1) + 1;
    constexpr float loosest = 2.0f;
    return compact0 && compact1 &&
           surfaceOf(node->volume) <=
               loosest * (surfaceOf(node->childs[0]->volume) + surfaceOf(node->childs[1]->volume));
}

// Batches up to this many bodies go in as groups: a packet of a world brings a few dozen chunks.
constexpr size_t maxGroupedBatch = 256;

void insertGroup(btDbvt& tree, btDbvtNode* group) {
    int leaves = 0, height = 0;
    if (group->isleaf() || compactGroup(group, leaves, height)) {
        insertFixedNode(tree, group, std::max(leaves, 1), height);
        return;
    }
    btDbvtNode* first = group->childs[0];
    btDbvtNode* second = group->childs[1];
    btAlignedFree(group);
    insertGroup(tree, first);
    insertGroup(tree, second);
}

} // namespace

void PhysicsWorld::addFixedBody(btCollisionObject* body) {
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
    // A leaf of its own (a leaf is a node without a second child), into the tree now or when
    // the batch ends.
    auto* leaf = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
    leaf->volume = btDbvtVolume::FromMM(min, max);
    leaf->parent = nullptr;
    leaf->childs[1] = nullptr;
    leaf->data = proxy;
    proxy->leaf = leaf;
    if (fixedBatchDepth > 0)
        fixedBatch.push_back(proxy);
    else
        insertFixedNode(broadphase->m_sets[1], leaf);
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

void PhysicsWorld::beginFixedBatch() { fixedBatchDepth++; }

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
    if (fixedBatch.size() >= static_cast<size_t>(fixedSet.m_leaves)) {
        // The batch at least doubles the set (a save's load): one build over every leaf is
        // cheaper than inserting them, and so is the next one, when the set has doubled again.
        std::vector<btDbvtNode*> leaves;
        leaves.reserve(static_cast<size_t>(fixedSet.m_leaves) + fixedBatch.size());
        InnerNodes inner;
        if (fixedSet.m_root)
            takeLeaves(fixedSet.m_root, leaves, inner);
        for (btDbvtProxy* proxy : fixedBatch)
            leaves.push_back(proxy->leaf);
        fixedSet.m_root = buildTree(leaves, inner);
        fixedSet.m_root->parent = nullptr;
        fixedSet.m_leaves = static_cast<int>(leaves.size());
    } else if (fixedBatch.size() <= maxGroupedBatch) {
        // A few more bodies (a joining client's packet, a brick planted into a new chunk): they
        // go in as compact groups, so applying a world packet by packet stays linear in its size.
        std::vector<btDbvtNode*> leaves;
        leaves.reserve(fixedBatch.size());
        for (btDbvtProxy* proxy : fixedBatch)
            leaves.push_back(proxy->leaf);
        InnerNodes inner;
        btDbvtNode* group = buildTree(leaves, inner);
        group->parent = nullptr;
        insertGroup(fixedSet, group);
    } else {
        // Many, but fewer than the set holds (a save loaded into a built world): each on its own,
        // so that bodies among the old ones mix with them instead of forming one subtree that
        // overlaps theirs, which every query there would walk as well.
        for (btDbvtProxy* proxy : fixedBatch)
            insertFixedNode(fixedSet, proxy->leaf);
    }
    for (btDbvtProxy* proxy : fixedBatch)
        findFixedPairs(broadphase.get(), proxy);
    fixedBatch.clear();
}

void PhysicsWorld::refreshFixedBody(btCollisionObject* body) {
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
    btDbvtNode* leaf = proxy->leaf;
    if (Intersect(leaf->volume, volume)) {
        // Grown where it was (a brick chunk took a brick): the leaf keeps its place and the boxes
        // above it widen as far as needed. Taking the leaf out and walking down the whole set
        // again (Bullet's update) for each of the chunks that a packet of a world touches cost
        // more than every other part of applying it.
        leaf->volume = volume;
        for (btDbvtNode* above = leaf->parent; above && !above->volume.Contain(volume); above = above->parent)
            Merge(above->childs[0]->volume, above->childs[1]->volume, above->volume);
    } else {
        // Moved elsewhere: placed again.
        fixedSet.update(leaf, volume);
        keepBalanced(fixedSet, leaf);
    }
    findFixedPairs(broadphase.get(), proxy);
}

void PhysicsWorld::fixedBodyPartRemoved(btCollisionObject const* body, int removed, int moved) {
    groundChangeCount++;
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

bool PhysicsWorld::removeFixedBody(btCollisionObject* body) {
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
    groundChangeCount++;
    return true;
}

} // namespace qvl::simulation

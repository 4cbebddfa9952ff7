#include "bricks/BrickChunk.h"

#include <algorithm>

#include "bricks/Brick.h"
#include "core/Prefetch.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"

namespace qvl::bricks {

namespace {

// A chunk's body: at the chunk's corner, friction 1, no bounce, no rolling or spinning friction.
void setUpChunkBody(btCollisionObject& body, btCollisionShape* shape, btVector3 const& origin) {
    btTransform const place(btQuaternion::getIdentity(), origin);
    body.setWorldTransform(place);
    body.setInterpolationWorldTransform(place);
    body.setCollisionShape(shape);
    body.setFriction(1.0f);
    body.setRestitution(0.0f);
    body.setRollingFriction(0);
    body.setSpinningFriction(0);
}

} // namespace

void BrickChunk::Shape::fitTree() {
    int const children = getNumChildShapes();
    if (!m_dynamicAabbTree && children >= treeFrom) {
        // Built by inserting the children in their order, as adding them one at a time would.
        createAabbTreeFromChildren();
    } else if (m_dynamicAabbTree && children < treeFrom / 2) {
        m_dynamicAabbTree->~btDbvt();
        btAlignedFree(m_dynamicAabbTree);
        m_dynamicAabbTree = nullptr;
        for (int i = 0; i < children; i++)
            m_children[i].m_node = nullptr;
    }
}

BrickChunk::BrickChunk(btVector3 const& origin, bool colliding) {
    setUpChunkBody(body, &shape, origin);
    body.setUserIndex(simulation::bodyKindBrick);
    body.setUserPointer(this);
    // Static, and contacts with a chunk learn their brick's material through the contact hook.
    int flags =
        body.getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    if (!colliding)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    body.setCollisionFlags(flags);
}

uint32_t BrickChunk::addPiece(Brick* brick, btCollisionShape* piece, btTransform const& place) {
    // A small chunk grows one child at a time: a brick planted into it copies a few children,
    // where doubling would leave a scattered build's chunks a third empty on average.
    int const children = shape.getNumChildShapes();
    if (children < Shape::treeFrom && children == shape.childCapacity()) {
        shape.reserveChildren(children + 1);
        owners.reserve(owners.size() + 1);
    }
    shape.addChildShape(body.getWorldTransform().inverse() * place, piece);
    owners.push_back(brick);
    shape.fitTree();
    return static_cast<uint32_t>(owners.size() - 1);
}

void BrickChunk::Owners::reserve(size_t wanted) {
    if (wanted <= room)
        return;
    auto* grown = new Brick*[wanted];
    std::copy(data(), data() + count, grown);
    if (onHeap())
        delete[] far;
    far = grown;
    room = static_cast<uint32_t>(wanted);
}

void BrickChunk::reserve(size_t pieces) {
    // A chunk that already has pieces grows by doubling at least: a joining client fills its
    // chunks a packet at a time, and room for exactly one packet more would copy the whole
    // chunk for each.
    size_t room = owners.size() + pieces;
    if (!owners.empty() && room > owners.capacity())
        room = std::max(room, 2 * owners.capacity());
    shape.reserveChildren(static_cast<int>(room));
    owners.reserve(room);
}

void BrickChunk::removePiece(uint32_t index, simulation::PhysicsWorld* world) {
    uint32_t last = static_cast<uint32_t>(owners.size() - 1);
    shape.removeChildShapeByIndex(static_cast<int>(index));
    shape.fitTree();
    if (world)
        world->fixedBodyPartRemoved(&body, static_cast<int>(index), static_cast<int>(last));
    owners[index] = owners[last];
    owners.pop_back();
    // The moved child is a piece of its brick wherever it goes, so the brick may name it
    // without being read first: that read missed the cache on every removal.
    if (index != last)
        owners[index]->bodyPart = index;
}

void BrickChunk::removeBrick(Brick* brick, uint32_t pieces, simulation::PhysicsWorld* world) {
    if (pieces <= 1) {
        removePiece(brick->bodyPart, world);
        return;
    }
    // From the end: a child moved into a freed place was already looked at.
    for (size_t i = owners.size(); i-- > 0 && pieces > 0;) {
        if (owners[i] == brick) {
            removePiece(static_cast<uint32_t>(i), world);
            pieces--;
        }
    }
}

void BrickChunk::prefetchHead(BrickChunk const* chunk) {
    // Prefetches never fault, so a stale address costs nothing but the fetch.
    auto const* bytes = reinterpret_cast<char const*>(chunk);
    prefetchLine(bytes);
    prefetchLine(bytes + 64);
    prefetchLine(bytes + 128);
    prefetchLine(bytes + 192);
}

void BrickChunk::prefetchPiece(uint32_t part) const {
    if (part >= owners.size())
        return;
    prefetchLine(owners.data() + part);
    prefetchLine(&owners.back());
    prefetchLine(shape.childAt(static_cast<int>(part)));
    prefetchLine(shape.childAt(shape.getNumChildShapes() - 1));
}

Brick* BrickChunk::brickOf(int part) const {
    return part >= 0 && static_cast<size_t>(part) < owners.size() ? owners[static_cast<size_t>(part)] : nullptr;
}

} // namespace qvl::bricks

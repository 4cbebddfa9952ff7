// The static physics bodies of bricks and the contact callbacks of brick materials.
#include "bricks/BrickHolder.h"

#include <algorithm>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <btBulletDynamicsCommon.h>

#include "bricks/BrickChunk.h"
#include "bricks/BrickSlab.h"
#include "bricks/BrickTypes.h"
#include "core/ParallelFor.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"

namespace qvl::bricks {

namespace {

// Bullet's own cap on combined friction.
constexpr float maxCombinedFriction = 10.0f;

// Chunks of 16 × 16 studs and 32 plates: Bullet holds a few thousand bodies for a million
// bricks instead of a million, while planting or removing a brick touches only its own chunk's
// small tree of pieces. Chunks stay small because Bullet walks every piece of a compound once a
// step for each body touching it: with 1,000 pieces a chunk, 200 balls resting on a field of
// bricks took 2.5 ms a step instead of 0.8; with 256 it is about 1 ms, and each chunk's own
// Bullet objects (about 1.3 KB) cost a brick 5 bytes.
constexpr int chunkStudsShift = 4;
constexpr int chunkPlatesShift = 5;

// The brick of the piece that a contact point is on, or null for an object that is no brick.
Brick const* brickOfPiece(btCollisionObjectWrapper const* wrapper, int index) {
    if (!wrapper || wrapper->getCollisionObject()->getUserIndex() != simulation::bodyKindBrick)
        return nullptr;
    return BrickHolder::brickHit(wrapper->getCollisionObject(), index);
}

bool hasMaterial(Brick const* brick, unsigned char material) { return brick && brick->material == material; }

// How many pieces a shape gives a brick: one per child of a compound, else one.
uint32_t piecesOf(btCollisionShape const* shape) {
    if (shape && shape->isCompound())
        return static_cast<uint32_t>(static_cast<btCompoundShape const*>(shape)->getNumChildShapes());
    return 1;
}

// The store's key of the chunk that holds the brick: where it is and whether it collides.
uint64_t chunkKeyOf(Brick const& brick) {
    int64_t cx = brick.x >> chunkStudsShift, cz = brick.z >> chunkStudsShift, cy = brick.y >> chunkPlatesShift;
    // Coordinates beyond the planting range only share chunks with far-away bricks.
    return static_cast<uint64_t>(static_cast<uint16_t>(cx)) << 48 |
           static_cast<uint64_t>(static_cast<uint16_t>(cz)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(cy)) << 1 | (brick.colliding ? 1u : 0u);
}

// The store's key of the shared box of a basic brick's world-aligned size.
uint32_t boxKeyOf(Brick const& brick) {
    return static_cast<uint32_t>(brick.xExtent()) + static_cast<uint32_t>(brick.height) * 256u +
           static_cast<uint32_t>(brick.zExtent()) * 65536u;
}

// Threads beside the loading one that build chunk compounds at the end of a bulk load: the
// compounds' trees of pieces take about a microsecond a brick on one thread.
constexpr size_t maxSettlingHelpers = 7;
// Below this many bricks (a joining client's packet brings 59) starting and joining the helpers
// takes longer than building the compounds.
constexpr size_t minBricksForSettlingHelpers = 4096;

} // namespace

BrickChunk& BrickHolder::chunkFor(Brick const& brick) {
    uint64_t key = chunkKeyOf(brick);
    if (BrickChunk* recent = recentChunks.find(key))
        return *recent;
    BrickChunk* chunk = chunks.find(key);
    if (!chunk) {
        int64_t cx = brick.x >> chunkStudsShift, cz = brick.z >> chunkStudsShift;
        btVector3 origin(static_cast<float>(cx << chunkStudsShift), 0, static_cast<float>(cz << chunkStudsShift));
        chunk = &chunks.add(key, origin, brick.colliding);
    }
    recentChunks.remember(chunk);
    return *chunk;
}

BrickChunk* BrickHolder::findChunk(uint64_t key) const {
    if (BrickChunk* recent = recentChunks.find(key))
        return recent;
    return chunks.find(key);
}

void BrickHolder::prefetchChunkSlot(Brick const& brick) const {
    if (!world)
        return;
    chunks.prefetch(chunkKeyOf(brick));
    BrickChunk::prefetchHead(brick.bodyChunkHint);
}

void BrickHolder::prefetchChunk(Brick const& brick) const {
    if (!world)
        return;
    if (BrickChunk const* chunk = chunks.find(chunkKeyOf(brick)))
        chunk->prefetchPiece(brick.bodyPart);
}

btCollisionObject* BrickHolder::bodyOf(Brick const* brick) const {
    if (!world || !brick)
        return nullptr;
    BrickChunk* chunk = findChunk(chunkKeyOf(*brick));
    // The piece check tells a stored brick from a copy of it and a brick whose body was destroyed.
    if (!chunk || chunk->brickOf(static_cast<int>(brick->bodyPart)) != brick)
        return nullptr;
    return &chunk->body;
}

void BrickHolder::createBody(Brick* brick) {
    if (!world)
        return;
    BrickChunk& chunk = chunkFor(*brick);
    if (chunk.brickOf(static_cast<int>(brick->bodyPart)) == brick)
        return; // it has its body already
    brick->bodyChunkHint = &chunk;
    bool newChunk = chunk.empty();
    if (bulkLoads > 0) {
        waitingPieces.add(chunk, brick);
    } else {
        addPieces(chunk, brick);
    }
    // A chunk's box grows with its pieces; a bulk load sets it once, when its pieces go in.
    if (newChunk)
        world->addFixedBody(&chunk.body);
    else if (bulkLoads == 0)
        world->refreshFixedBody(&chunk.body);
}

void BrickHolder::addPieces(BrickChunk& chunk, Brick* brick) {
    prepareShape(brick);
    placePieces(chunk, brick);
}

void BrickHolder::prepareShape(Brick* brick) {
    std::shared_ptr<btCollisionShape> specialShape;
    if (SpecialBrickType const* type = typeOf(*brick))
        specialShape = type->collisionShape;
    if (specialShape && specialShape->isCompound() &&
        static_cast<btCompoundShape const*>(specialShape.get())->getNumChildShapes() == 0)
        specialShape.reset(); // nothing to collide with: the box of its cells instead
    if (specialShape) {
        heldShapes[brick] = std::move(specialShape);
        return;
    }
    auto& box = boxShapes[boxKeyOf(*brick)];
    if (!box) {
        // One box per world-aligned size: the extents already follow the angle.
        box = std::make_unique<btBoxShape>(
            btVector3(brick->xExtent() * 0.5f, brick->height * plateHeight * 0.5f, brick->zExtent() * 0.5f));
    }
}

void BrickHolder::placePieces(BrickChunk& chunk, Brick* brick) const {
    glm::vec3 center = brick->center();
    btTransform place(btQuaternion::getIdentity(), btVector3(center.x, center.y, center.z));
    auto held = heldShapes.find(brick);
    if (held == heldShapes.end()) {
        brick->bodyPart = chunk.addPiece(brick, boxShapes.find(boxKeyOf(*brick))->second.get(), place);
        return;
    }
    btCollisionShape* specialShape = held->second.get();
    place.setRotation(btQuaternion(btVector3(0, 1, 0), static_cast<float>(brick->angle) * SIMD_HALF_PI));
    if (specialShape->isCompound()) {
        // Each box of the type is a piece of its own: a compound inside the chunk's compound
        // would hide which brick a hit is on.
        auto* compound = static_cast<btCompoundShape*>(specialShape);
        for (int i = compound->getNumChildShapes(); i-- > 0;)
            brick->bodyPart = chunk.addPiece(brick, compound->getChildShape(i), place * compound->getChildTransform(i));
    } else {
        brick->bodyPart = chunk.addPiece(brick, specialShape, place);
    }
}

void BrickHolder::addWaitingPieces(BrickChunk& chunk) {
    std::vector<Brick*> waiting;
    waitingPieces.take(chunk, waiting);
    chunk.reserve(waiting.size());
    for (Brick* brick : waiting)
        addPieces(chunk, brick);
    world->refreshFixedBody(&chunk.body);
}

void BrickHolder::settleWaitingChunks() {
    // In the order the chunks first took a brick, so the same load always builds the same world.
    // Each chunk's bricks are waiting[starts[i], starts[i + 1]).
    std::vector<BrickChunk*> settling;
    std::vector<size_t> starts;
    std::vector<Brick*> waiting;
    settling.reserve(waitingPieces.chunks().size());
    starts.reserve(waitingPieces.chunks().size() + 1);
    for (BrickChunk* chunk : waitingPieces.chunks()) {
        if (!chunk || !chunk->hasWaiting())
            continue;
        settling.push_back(chunk);
        starts.push_back(waiting.size());
        waitingPieces.take(*chunk, waiting);
    }
    starts.push_back(waiting.size());
    waitingPieces.clear();
    // The shapes come from the store's shared tables, so they are made first, in brick order;
    // then every chunk builds its compound (its own tree of pieces, the slow part of a load) on
    // its own, in the order its bricks came, which gives each compound the very tree that adding
    // its pieces one at a time would.
    followCatalogue();
    for (Brick* brick : waiting)
        prepareShape(brick);
    size_t const helpers = waiting.size() >= minBricksForSettlingHelpers ? maxSettlingHelpers : 0;
    parallelFor(settling.size(), helpers, [&](size_t index) {
        BrickChunk& chunk = *settling[index];
        chunk.reserve(starts[index + 1] - starts[index]);
        for (size_t brick = starts[index]; brick < starts[index + 1]; brick++)
            placePieces(chunk, waiting[brick]);
    });
    for (BrickChunk* chunk : settling)
        world->refreshFixedBody(&chunk->body);
}

void BrickHolder::settleChunkOf(Brick const* brick) {
    if (!world)
        return;
    BrickChunk* chunk = findChunk(chunkKeyOf(*brick));
    if (chunk && chunk->hasWaiting())
        addWaitingPieces(*chunk);
}

void BrickHolder::destroyBody(Brick* brick) {
    if (!world)
        return;
    // One lookup for both steps: removing bricks in no particular order misses the cache on
    // every chunk it looks up.
    BrickChunk* chunk = findChunk(chunkKeyOf(*brick));
    if (!chunk)
        return;
    // A brick still waiting in a bulk load has no piece to take out until its chunk's go in.
    if (chunk->hasWaiting())
        addWaitingPieces(*chunk);
    // As bodyOf: a copy of a stored brick, or a brick whose body was destroyed, has no piece here.
    if (chunk->brickOf(static_cast<int>(brick->bodyPart)) != brick)
        return;
    // Most worlds hold no special brick: then there is nothing to hash.
    auto held = heldShapes.empty() ? heldShapes.end() : heldShapes.find(brick);
    chunk->removeBrick(brick, held == heldShapes.end() ? 1 : piecesOf(held->second.get()), world.get());
    if (held != heldShapes.end())
        heldShapes.erase(held);
    // The body went into this store's world and leaves that one.
    if (chunk->empty()) {
        world->removeFixedBody(&chunk->body);
        recentChunks.forget(chunk);
        waitingPieces.forget(*chunk);
        chunks.erase(chunk->key);
    }
}

void BrickHolder::destroyAllBodies() {
    chunks.forEach([&](BrickChunk& chunk) { world->removeFixedBody(&chunk.body); });
    waitingPieces.clear();
    chunks.clear();
    recentChunks.clear();
    heldShapes.clear();
}

Brick* BrickHolder::brickHit(btCollisionObject const* object, int part) {
    if (!object || object->getUserIndex() != simulation::bodyKindBrick)
        return nullptr;
    auto const* chunk = static_cast<BrickChunk const*>(object->getUserPointer());
    return chunk ? chunk->brickOf(part) : nullptr;
}

float BrickHolder::combinedFriction(btCollisionObject const* body0, btCollisionObject const* body1) {
    return std::min(body0->getFriction() * body1->getFriction(), maxCombinedFriction);
}

float BrickHolder::combinedRestitution(btCollisionObject const* body0, btCollisionObject const* body1) {
    return body0->getRestitution() * body1->getRestitution();
}

bool BrickHolder::brickContactAdded(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int, int index0,
                                    btCollisionObjectWrapper const* object1, int, int index1) {
    Brick const* brick0 = brickOfPiece(object0, index0);
    Brick const* brick1 = brickOfPiece(object1, index1);
    if (!brick0 && !brick1)
        return false;
    btCollisionObject const* body0 = object0->getCollisionObject();
    btCollisionObject const* body1 = object1->getCollisionObject();
    point.m_combinedFriction = hasMaterial(brick0, materialSlippery) || hasMaterial(brick1, materialSlippery)
                                   ? 0.01f
                                   : combinedFriction(body0, body1);
    point.m_combinedRestitution = hasMaterial(brick0, materialBouncy) || hasMaterial(brick1, materialBouncy)
                                      ? 1.0f
                                      : combinedRestitution(body0, body1);
    return true;
}

} // namespace qvl::bricks

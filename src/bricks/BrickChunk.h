#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <btBulletDynamicsCommon.h>

namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::bricks {

class Brick;

// One fixed body for the bricks of one chunk of the world: a compound of their collision
// pieces (a basic brick's shared box, a special brick's convex shape or each box of its compound
// shape), with the chunk's corner as its origin. Bullet sees a few thousand such bodies instead
// of a body per brick. Every piece is one child of the compound, and `owners` names the brick of
// each child in the same order, so a ray, sweep or contact on child i is on brick owners[i].
// The body has user index 40 (brick) and this chunk as its user pointer. A chunk holds either
// colliding bricks only or non-colliding bricks only; the latter's body has no contact response.
// The body is a plain collision object, not a rigid body: it never moves, and the rigid body's
// motion state (a scattered build has a chunk for every three or four bricks) cost about a hundred
// bytes a brick. The physics world's queries answer it as a body all the same.
class BrickChunk {
public:
    BrickChunk(btVector3 const& origin, bool colliding);
    BrickChunk(BrickChunk const&) = delete;
    BrickChunk& operator=(BrickChunk const&) = delete;

    // The compound. Bullet's tree of its children costs two nodes a child and the tree itself
    // (about 130 bytes a brick in a chunk of a few bricks, where most of a scattered build's
    // chunks are, and with Bullet's aligned allocations nearer 200), and taking a brick out of it
    // walks and frees nodes scattered over the heap: in a build of half-filled chunks (eight
    // bricks or so each) that removal cost as much as the store's own. Without it a contact test
    // looks at each child's box (Bullet's compound test walks the list of every child's
    // algorithm each step anyway), and so do the physics world's rays and sweeps
    // (PhysicsQueries.cpp), which for up to a dozen or so children is as quick as walking a
    // tree. So a chunk has the tree only from `treeFrom` children on, and gives it back
    // when it shrinks below half that.
    class Shape : public btCompoundShape {
    public:
        static constexpr int treeFrom = 16;

        Shape() : btCompoundShape(false, 0) {}

        void reserveChildren(int count) { m_children.reserve(count); }
        int childCapacity() const { return m_children.capacity(); }
        // Makes or drops the tree for the number of children the compound has now.
        void fitTree();
        // Where child `index` (which must exist) is kept.
        void const* childAt(int index) const { return &m_children[index]; }
    };

    // Adds one piece of `brick`, placed in world space; answers its child index.
    uint32_t addPiece(Brick* brick, btCollisionShape* shape, btTransform const& place);
    // Room for `pieces` more pieces.
    void reserve(size_t pieces);
    // Removes child `index`; the last child takes its place (as in the compound), the brick of
    // that one names it by its new index (a brick of several pieces may so come to name another
    // of its own), and so do the contact points on them in `world` (which may be null).
    void removePiece(uint32_t index, simulation::PhysicsWorld* world);
    // Removes every piece of `brick` (`pieces` of them, one of them at brick->bodyPart).
    void removeBrick(Brick* brick, uint32_t pieces, simulation::PhysicsWorld* world);

    // The brick of child `part`, or null for a part the chunk does not have.
    Brick* brickOf(int part) const;
    size_t numPieces() const { return owners.size(); }
    // Asks the processor for what taking a piece out reads first: the chunk's waiting links and
    // list of bricks, and the compound's list of children (its first four lines). The chunk may
    // have been freed (Brick::bodyChunkHint): nothing is read through it.
    static void prefetchHead(BrickChunk const* chunk);
    // Asks for the entries that taking child `part` out reads and moves, once the head has come:
    // its own and the last, in the list of bricks and among the compound's children.
    void prefetchPiece(uint32_t part) const;
    bool empty() const { return owners.empty() && !hasWaiting(); }

    // Bricks of a bulk load whose pieces are added all at once when it ends (see BrickHolder):
    // the compound's child array then grows once instead of doubling brick by brick, interleaved
    // with every other chunk's, and the pieces go in in the order their bricks came. They wait
    // in the store's BrickWaitingList: this chunk's first and last entry there (none without),
    // and the chunk's place among the list's chunks (none when not listed).
    struct WaitingLinks {
        static constexpr uint32_t none = UINT32_MAX;
        uint32_t first = none;
        uint32_t last = none;
        uint32_t slot = none;
    };
    bool hasWaiting() const { return waiting.first != WaitingLinks::none; }

    // What finding a brick's piece and taking it out reads comes first, in the chunk's first two
    // cache lines (the chunk map places every chunk at the start of one), ahead of the compound
    // and the body (most of the chunk's size).
    WaitingLinks waiting;
    uint64_t key = 0; // the store's key of the chunk

private:
    // The brick of each child: in the chunk itself while there are `inlineCount` or fewer (most
    // chunks of a build hold about that many bricks, or far fewer), else in a heap array of
    // room for exactly as many as reserve() asked. A list of its own on the heap was one more
    // cache miss, on a page of its own, for every removal.
    class Owners {
    public:
        static constexpr uint32_t inlineCount = 8;

        Owners() {}
        ~Owners() {
            if (onHeap())
                delete[] far;
        }
        Owners(Owners const&) = delete;
        Owners& operator=(Owners const&) = delete;

        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        size_t capacity() const { return room; }
        Brick* const* data() const { return onHeap() ? far : near; }
        Brick** data() { return onHeap() ? far : near; }
        Brick*& operator[](size_t index) { return data()[index]; }
        Brick* operator[](size_t index) const { return data()[index]; }
        Brick*& back() { return data()[count - 1]; }
        Brick* const& back() const { return data()[count - 1]; }
        void pop_back() { count--; }
        void push_back(Brick* brick) {
            if (count == room)
                reserve(2 * size_t{room});
            data()[count++] = brick;
        }
        // Room for `wanted` bricks in all.
        void reserve(size_t wanted);

    private:
        bool onHeap() const { return room > inlineCount; }

        uint32_t count = 0;
        uint32_t room = inlineCount;
        union {
            Brick* near[inlineCount];
            Brick** far;
        };
    };
    Owners owners;

public:
    Shape shape;
    btCollisionObject body;
};

} // namespace qvl::bricks

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickChunkCache.h"
#include "bricks/BrickChunkMap.h"
#include "bricks/BrickIdIndex.h"
#include "bricks/BrickNameIndex.h"
#include "bricks/BrickRendererLink.h"
#include "bricks/BrickTreeFeeder.h"
#include "bricks/BrickTreeLeaves.h"
#include "bricks/BrickWaitingList.h"
#include "bricks/RTree.h"
#include "core/LargeBlockFaulter.h"
#include "simulation/BrickAnchors.h"

class btBoxShape;
class btCollisionObject;
class btCollisionShape;
struct btCollisionObjectWrapper;
class btManifoldPoint;
struct lua_State;

namespace qvl::simulation {
class PhysicsWorld;
}
namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::bricks {

class BrickCellGrid;
class BrickChunk;
class BrickTypes;
class SpecialBrickType;

// The store of all bricks of one world: the server owns one, and each client one for its copy.
// It owns every brick, gives each a static physics body, indexes them by id, by name and by
// space, enforces the planting rules on the server, queues every change for the brick packets
// that the server sends once a tick, and tells the client's renderer of every change.
// On the server `server` is set (changes are queued); on a client the renderer is set and
// nothing is queued. Main thread only.
class BrickHolder : public simulation::BrickAnchors {
public:
    using Tree = BrickTree;

    // An empty store. `world` receives the bodies (a null world makes a store without bodies,
    // for tools); `types` may be null; `server` is null on a client. Installs the process-wide
    // contact callbacks of brick materials.
    BrickHolder(std::shared_ptr<simulation::PhysicsWorld> world, BrickTypes const* types, network::Server* server);
    ~BrickHolder();
    BrickHolder(BrickHolder const&) = delete;
    BrickHolder& operator=(BrickHolder const&) = delete;

    // While true nothing may change where bricks are or whether they collide; the path-finding
    // workers read the bricks meanwhile.
    bool locked = false;
    // Called after a brick with attachments was planted by `add` (server).
    std::function<void(Brick*)> onAttachmentsAdded;
    // Called before a brick with attachments is removed or cleared.
    std::function<void(Brick*)> onAttachmentsRemoved;
    // Called when a brick's collision geometry appeared, vanished or changed; once with null
    // when every brick was cleared.
    std::function<void(Brick const*)> onBrickChanged;

    // Plants a copy of the brick under the planting rules (server): null when a rule refuses it
    // (the caller words the refusal) or when onAttachmentsAdded removed it again, else the
    // stored brick with its new id.
    Brick* add(Brick const& brick);
    // Applies one brick received from the server (client): an existing id takes the new colour,
    // material, print and colliding flag; a new one is inserted, an unknown special type
    // becoming a basic brick of the received size. Null for a brick of zero size.
    Brick* addFromServer(Brick const& brick);
    // Takes a brick that already has its id and indexes it. A brick whose id the store already
    // holds (it would leave two bricks under one id), that has no size or a bad angle, or that
    // comes while the store is locked is refused: logged, freed, null.
    Brick* insert(std::unique_ptr<Brick> brick);
    // Removes and frees a brick the store holds; refused (logged) while locked. `withEffect`
    // asks clients to show the brick breaking.
    void remove(Brick* brick, bool withEffect);
    // Removes every brick (quietly); refused (logged) while locked. Ids are not reused after.
    void clear();
    // Grows with every removal and clearing, so that a holder of brick ids can skip looking them
    // up again while it has not changed.
    uint64_t removalCount() const { return removals; }
    // Grows with every change to what a save of the bricks holds: a brick added or removed, the
    // store cleared, a brick's name, colour, print, material, collision or extras set to another
    // value, a brick's special type gone from the catalogue. Equal counts mean equal bricks, so
    // a build is saved again only when this moved.
    uint64_t changeCount() const { return changes; }
    // The brick's extras are set outside the store (the server's attachment objects): their
    // setter counts its change here.
    void countChange() { changes++; }

    // Loading many bricks at once (saves, imports): while one lives, the bodies of new bricks
    // are collected and the physics world builds its set of fixed bodies once, when the last
    // one ends. `expectedBricks` reserves room in the indexes; callers that take it from a file
    // check it against the file's size first. Bricks are fully usable meanwhile, except that
    // physics queries do not see the new bodies until the end. A load begun while the store is
    // locked is refused (logged) and changes nothing: its room and its tree thread would write
    // what the path-finding workers read.
    //
    // A large load into an empty store also builds the tree on a thread of its own while the
    // caller reads on (BrickTreeFeeder), and planting checks new bricks against a bitmap of the
    // load's cells (BrickCellGrid) instead of the tree: the same answers, the same tree. Anything
    // that reads the tree first waits for it to catch up; a removal, clearing the store or a
    // reloaded catalogue ends the thread for the rest of the load, as does the bitmap's cap.
    class BulkLoad {
    public:
        BulkLoad(BrickHolder& holder, size_t expectedBricks);
        ~BulkLoad();
        BulkLoad(BulkLoad const&) = delete;
        BulkLoad& operator=(BulkLoad const&) = delete;

    private:
        BrickHolder& holder;
        // Made while the store was locked: touched nothing (logged) and undoes nothing.
        bool refused = false;
        // A small load reserved room ahead of its bricks (see BrickHolderBulkLoad.cpp).
        bool reservedAhead = false;
        // Faults the brick list's and the id index's new room in beside the load.
        LargeBlockFaulter faulter;
    };

    Brick* find(unsigned id) const;
    // Whether a brick with that id is planted: what a rope tied to one asks.
    bool hasBrick(uint32_t id) const override { return find(id) != nullptr; }
    // The brick occupying that cell, or null.
    Brick* getAt(int x, int y, int z) const;
    // Whether a brick placed as given would share an occupied cell with a stored brick.
    bool overlaps(Brick const& brick) const;
    // Calls `function` (any callable taking a Brick*, inlined: no heap block per call) for every
    // brick whose cell box meets the inclusive box, in tree order. Only reads: several threads
    // may call it at once while nothing changes the bricks (the lock, see `locked`).
    template <typename Function>
    void forEachInBox(glm::ivec3 const& min, glm::ivec3 const& max, Function&& function) const {
        syncTree();
        tree.searchEach(&min.x, &max.x, [&](Brick* const& brick) {
            function(brick);
            return true;
        });
    }

    // Names are not sent to clients.
    void setName(Brick* brick, std::string const& name);
    // Every insert and removal passes here: inline, so that the unnamed brick costs no call.
    void addName(Brick* brick) {
        if (!brick->name().empty())
            byName.add(brick);
    }
    void removeName(Brick* brick) {
        if (!brick->name().empty())
            byName.remove(brick);
    }
    size_t numNamed(std::string const& name) const;
    Brick* getNamed(std::string const& name, size_t index) const;

    // Looks: allowed while locked and not checked. Queued on the server, drawn on a client.
    void setColor(Brick* brick, glm::u8vec4 const& color);
    void setPrint(Brick* brick, unsigned short print);
    // A material above 10 becomes 0. Wakes the bodies touching the brick.
    void setMaterial(Brick* brick, unsigned char material);
    // Refused (logged) while locked when it would change the flag.
    void setColliding(Brick* brick, bool colliding);

    // The brick's special type in the store's catalogue; null for a basic brick, without a
    // catalogue, or for a number the catalogue lacks.
    SpecialBrickType const* typeOf(Brick const& brick) const;

    // After the catalogue was reloaded, renumbers every brick's type so that it names the same
    // type as before (a type that is gone makes a basic brick), and tells the renderer. The
    // store does this itself before it reads type numbers, so it is logically const; code that
    // reads bricks' types on its own right after a reload (the renderer) calls it first.
    void followCatalogue() const;

    void createBody(Brick* brick);
    void destroyBody(Brick* brick);
    // A removal's lookup of the brick's chunk and piece in steps ahead of destroyBody: each
    // step asks the processor for what the next one reads, so that those cache misses overlap
    // the removal's other work instead of following one another. First the chunk map's slot and
    // the chunk the brick's pieces last went to (Brick::bodyChunkHint), then (once they have
    // come) the entries of the brick's piece in the chunk's lists.
    void prefetchChunkSlot(Brick const& brick) const;
    void prefetchChunk(Brick const& brick) const;
    // The fixed body of the brick's chunk (BrickChunk) that holds the brick's pieces, the piece
    // `bodyPart` of it being the brick's; null without a world or for a brick the store holds no
    // body of.
    btCollisionObject* bodyOf(Brick const* brick) const;

    // Clears the old renderer's back pointer, keeps the new one and points it at this store.
    void setRenderer(BrickRendererLink* renderer);

    size_t size() const { return bricks.size(); }
    // Places of the brick list's next room, made ahead while small loads fill the list; 0 for none.
    size_t listRoomMadeAhead() const { return nextList.capacity(); }
    // Every brick, in list order (a brick's listIndex is its position).
    std::vector<std::unique_ptr<Brick>> const& getBricks() const { return bricks; }
    Tree const& getTree() const {
        syncTree();
        return tree;
    }
    uint32_t getNextId() const { return nextId; }
    size_t numBoxShapes() const { return boxShapes.size(); }
    simulation::PhysicsWorld* getWorld() const { return world.get(); }

    // Whether a load is building the tree beside its caller right now (see BulkLoad).
    bool buildingTreeBeside() const { return treeFeeder != nullptr; }
    // Whether a bulk load is running: scripts it runs (a brick's vehicle spawn) must not lock
    // the store, since the load's end still writes what the path-finding workers would read.
    bool loading() const { return bulkLoads > 0 || buildingTreeBeside(); }

    // Brick packets (BrickHolderPackets.cpp).

    // Every brick, in list order, to one client on channel 1.
    void sendAll(network::JoinedClient const* client) const;
    // Once per server tick: removals first, then the new and changed bricks, to every joined
    // client (AddBricksMessage, RemoveBricksMessage); with no client connected the queues are
    // emptied and nothing is sent.
    void sendRecent();
    // The changes waiting for the next sendRecent; always 0 on a client, which never sends them.
    size_t queuedChanges() const { return pending.size() + removedQuietly.size() + removedWithEffect.size(); }
    // The catalogue's special type names, to a joining client on channel 0.
    void sendSpecialTypes(network::JoinedClient const* client) const;
    // Walks of the brick list that span many ticks (the world streamed to a joining player): the
    // shared value is the walk's position, the index of the next brick it reads, and the walk
    // lasts while the caller holds it. A removal moves the list's last brick into the removed
    // one's place; when that takes a brick the walk has not read behind its position, the store
    // queues the brick as a change (server), so the next sendRecent brings it to every player
    // whose join data was sent. Clearing the store sets every position back to 0.
    std::shared_ptr<size_t> startListWalk();

    // The script state whose cached brick tables a removal forgets, and the name of the brick
    // metatable; the script binding (lua/BrickHolderLua.h) sets them when it makes the metatable.
    void attachScripts(lua_State* state, std::string name) {
        luaState = state;
        metatableName = std::move(name);
    }
    std::string const& scriptMetatable() const { return metatableName; }

    // The contact callbacks that combine friction and restitution (BrickHolderBodies.cpp): the
    // product of the two frictions (at most 10) and of the two restitutions. Contacts with a
    // brick then take its material in brickContactAdded: slippery bricks make 0.01 friction,
    // bouncy bricks 1.0 restitution.
    static float combinedFriction(btCollisionObject const* body0, btCollisionObject const* body1);
    static float combinedRestitution(btCollisionObject const* body0, btCollisionObject const* body1);
    static bool brickContactAdded(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int part0,
                                  int index0, btCollisionObjectWrapper const* object1, int part1, int index1);

    // The brick that a ray, sweep or contact met: the object hit and the part of it (the `part`
    // or `hitPart` of the physics queries). Null for anything that is not a brick.
    static Brick* brickHit(btCollisionObject const* object, int part);
    // How many chunk bodies hold the bricks' collision pieces.
    size_t numChunks() const { return chunks.size(); }

private:
    // Plain boxes fill every cell of their cell box; special types only their occupancy cells.
    bool cellFilled(Brick const& brick, SpecialBrickType const* type, int x, int y, int z) const;
    // The type to test cells with: null when the brick counts as a plain box.
    SpecialBrickType const* shapeTypeOf(Brick const& brick) const;
    void queue(uint32_t id);
    // The brick at `to` came from `from` (a removal's move): queued when a walk skips it now.
    void keepWalksPast(size_t to, size_t from);
    // Empties the pending set after a send, in time that follows what it held.
    void forgetPending();
    // The bucket array a pending set may keep between sends (a busy tick's worth of changes).
    static constexpr size_t pendingKeptBuckets = 4096;
    void freeBrick(Brick* brick);
    // Whether planting the brick would share a filled cell: overlaps(), asking the load's cell
    // bitmap instead of the tree while a load builds the tree beside.
    bool overlapsForPlanting(Brick const& brick);
    // The tree beside a load (BulkLoad): started for a large load into an empty store when a
    // thread can be had; sync waits until the tree holds every brick (the feeder's error thrown
    // again here); stop also ends the thread and drops the cell bitmap.
    void startTreeBeside(size_t expectedBricks);
    // Marks the brick's cells in the load's bitmap; false when the bitmap gave up.
    bool takeLoadCells(Brick const& brick);
    template <typename Use>
    auto withCellTest(Brick const& brick, Use const& use);
    void syncTree() const;
    void stopTreeBeside();

    std::vector<std::unique_ptr<Brick>> bricks;
    // The brick list's next, larger room, made while small loads (a joining client's packets)
    // still fill the current one and faulted in on a helper, so that the packet that fills the
    // list only moves the bricks into pages that are in already (see BulkLoad). The helper ends
    // before the room goes.
    std::vector<std::unique_ptr<Brick>> nextList;
    LargeBlockFaulter nextListFaulter;
    BrickIdIndex byId;
    BrickNameIndex byName;
    Tree tree;
    // While a load builds the tree beside (see BulkLoad); both or neither.
    std::unique_ptr<BrickTreeFeeder> treeFeeder;
    std::unique_ptr<BrickCellGrid> loadCells;
    int32_t loadCellsTypesCount = 0;
    std::unordered_map<uint32_t, std::unique_ptr<btBoxShape>> boxShapes;
    // The chunk that holds a brick's pieces (made with its first brick, freed with its last),
    // and the special types' shapes that the pieces use, held per brick: a catalogue reload
    // frees the types' own references.
    BrickChunk& chunkFor(Brick const& brick);
    // The chunk of that key, or null.
    BrickChunk* findChunk(uint64_t key) const;
    void destroyAllBodies();
    // Puts the brick's pieces into its chunk; during a bulk load the chunk keeps its bricks
    // waiting (in waitingPieces) until the last load ends.
    void addPieces(BrickChunk& chunk, Brick* brick);
    void addWaitingPieces(BrickChunk& chunk);
    // addPieces in two steps: the brick's shape in the store's shared tables (boxShapes,
    // heldShapes), then its pieces in the chunk, which touches nothing but the chunk and the
    // brick, so different chunks can take their pieces on different threads.
    void prepareShape(Brick* brick);
    void placePieces(BrickChunk& chunk, Brick* brick) const;
    // The end of the last bulk load: every waiting chunk takes its pieces.
    void settleWaitingChunks();
    // Adds the waiting pieces of the brick's chunk, so that its body can be found and changed.
    void settleChunkOf(Brick const* brick);
    int bulkLoads = 0;
    BrickWaitingList waitingPieces;
    BrickChunkMap chunks;
    // The chunks that chunkFor found lately: bricks come mostly in runs of neighbours.
    BrickChunkCache recentChunks;
    std::unordered_map<Brick const*, std::shared_ptr<btCollisionShape>> heldShapes;
    std::shared_ptr<simulation::PhysicsWorld> world;
    BrickTypes const* types = nullptr;
    network::Server* server = nullptr;
    BrickRendererLink* renderer = nullptr;
    // Ids changed since the last send, and the order they first changed in.
    std::unordered_set<uint32_t> pending;
    std::vector<uint32_t> pendingOrder;
    std::vector<uint32_t> removedQuietly;
    uint64_t removals = 0;
    // followCatalogue, logically const, counts a type that went.
    mutable uint64_t changes = 0;
    std::vector<uint32_t> removedWithEffect;
    std::vector<std::weak_ptr<size_t>> listWalks;
    uint32_t nextId = 0;
    std::string metatableName;
    lua_State* luaState = nullptr;
    // The catalogue's load count and special type names that the bricks' type numbers refer to.
    mutable int32_t typesLoadCount = 0;
    mutable std::vector<std::string> typeNames;
};

} // namespace qvl::bricks

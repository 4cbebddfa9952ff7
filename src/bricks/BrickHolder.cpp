/*
 * Stores the bricks and keeps everything that refers to them in step: the list, the id and name
 * lookups, the spatial tree, the collision bodies, the renderer and the ids waiting to be sent.
 * Planting checks the rules and a received brick is cleaned up first, then both go through
 * insert(), which enters the brick everywhere; remove() takes it out again and clear() does so for
 * all at once. Setters count real changes, queue the brick's id when there is a server and tell
 * the renderer. While the store is locked, adding, removing and changing the colliding flag are
 * refused.
 */
#include "bricks/BrickHolder.h"

#include <algorithm>
#include <cassert>

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <btBulletDynamicsCommon.h>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickCellGrid.h"
#include "bricks/BrickChunk.h"
#include "bricks/BrickTypes.h"
#include "core/Logger.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/ScriptTableForgetting.h"

namespace qvl::bricks {

namespace {

// The planting rules keep every stored brick inside the record's coordinate range.
constexpr long long lowestX = -32768;
constexpr long long highestX = 32767;
// Compared with a brick's far edge, its position plus its extent: a brick 3 high may start at y
// 65532 at most.
constexpr long long highestY = 65535;

} // namespace

BrickHolder::BrickHolder(std::shared_ptr<simulation::PhysicsWorld> world, BrickTypes const* types,
                         network::Server* server)
    : world(std::move(world)), types(types), server(server) {
    // The load count and names are kept so that followCatalogue() can notice a reload and match
    // the old type numbers to the new ones.
    if (types) {
        typesLoadCount = types->loadCount;
        typeNames = types->getSpecialNames();
    }
    // Bullet keeps these hooks in globals, so they serve the whole process; another store sets the
    // same functions again.
    gCalculateCombinedFrictionCallback = &BrickHolder::combinedFriction;
    gCalculateCombinedRestitutionCallback = &BrickHolder::combinedRestitution;
    simulation::PhysicsWorld::brickContactAdded = &BrickHolder::brickContactAdded;
    gContactAddedCallback = &simulation::PhysicsWorld::contactAdded;
}

BrickHolder::~BrickHolder() {
    // Cut off before clear(), which would otherwise queue removals and run callbacks during
    // destruction. The lock is lifted too, since clear() refuses to work under it.
    server = nullptr;
    onAttachmentsAdded = nullptr;
    onAttachmentsRemoved = nullptr;
    luaState = nullptr;
    locked = false;
    clear();
    if (renderer)
        renderer->brickHolder = nullptr;
    renderer = nullptr;
    // The shapes and the world outlast the bodies, which clear() has just destroyed.
    boxShapes.clear();
    world.reset();
}

// Plants a copy of `given` under an id of this store's choosing. The answer is null when the store
// is locked or a rule refuses the brick, and also when the attachment callback removed it again.
Brick* BrickHolder::add(Brick const& given) {
    if (locked)
        return nullptr;
    followCatalogue();
    // The new brick's place and shape first: the rules look at nothing else, and a refused brick
    // costs no copy of its name or attachments.
    auto brick = std::make_unique<Brick>();
    brick->x = given.x;
    brick->y = given.y;
    brick->z = given.z;
    brick->width = given.width;
    brick->height = given.height;
    brick->length = given.length;
    brick->angle = given.angle;
    brick->type = given.type;
    if (brick->type != 0) {
        SpecialBrickType const* type = typeOf(*brick);
        if (!type)
            return nullptr;
        // The catalogue's size replaces the caller's, so the range and overlap checks below work
        // with the size that is stored.
        brick->width = type->width;
        brick->height = type->height;
        brick->length = type->length;
    }
    if (brick->width == 0 || brick->height == 0 || brick->length == 0)
        return nullptr;
    if (brick->angle > 3 || given.material > maxBrickMaterial)
        return nullptr;
    // Widened so that a position plus an extent cannot wrap before it is compared.
    long long x = brick->x, y = brick->y, z = brick->z;
    if (y < 0 || y + brick->height > highestY)
        return nullptr;
    if (x < lowestX || x + brick->xExtent() > highestX)
        return nullptr;
    if (z < lowestX || z + brick->zExtent() > highestX)
        return nullptr;
    if (overlapsForPlanting(*brick))
        return nullptr;

    brick->color = given.color;
    brick->print = given.print;
    brick->material = given.material;
    brick->colliding = given.colliding;
    brick->owner = given.owner;
    brick->name() = given.name();
    if (given.attachments()) {
        // The runtime ids belong to what the server made for the original brick.
        auto copy = std::make_shared<BrickAttachments>(*given.attachments());
        copy->soundLoopId = -1;
        copy->lightId = -1;
        copy->emitterId = -1;
        brick->attachments() = std::move(copy);
    }
    // Bricks inserted with their own ids may have taken the next number already.
    while (byId.find(nextId))
        nextId++;
    brick->id = nextId++;

    Brick* stored = insert(std::move(brick));
    if (!stored)
        return nullptr;
    // Queued before the callback runs: if that removes the brick, remove() finds the id in
    // `pending` and drops it.
    if (server)
        queue(stored->id);
    if (stored->attachments() && onAttachmentsAdded) {
        // The callback may run a script (a vehicle spawn) that removes the new brick again.
        uint32_t id = stored->id;
        onAttachmentsAdded(stored);
        return find(id);
    }
    return stored;
}

// For an id already stored, only colour, material, print and the colliding flag are taken over;
// place, size, type, name and attachments stay as they are. Unlike add(), it keeps the given id
// and checks neither range nor overlap.
Brick* BrickHolder::addFromServer(Brick const& received) {
    followCatalogue();
    if (Brick* existing = find(received.id)) {
        changes++;
        existing->color = received.color;
        existing->material = received.material > maxBrickMaterial ? uint8_t{materialNone} : received.material;
        existing->print = received.print;
        setColliding(existing, received.colliding);
        if (renderer)
            renderer->updateBrick(existing);
        return existing;
    }
    if (received.width == 0 || received.height == 0 || received.length == 0)
        return nullptr;
    auto brick = std::make_unique<Brick>(received);
    // These three say where a brick sits in its own store, so values from elsewhere mean nothing
    // here.
    brick->bodyPart = 0;
    brick->listIndex = 0;
    brick->chunkIndex = 0;
    // Wraps the angle into 0 to 3 (5 becomes 1), so insert() does not refuse the brick for it.
    brick->angle &= 3;
    if (brick->material > maxBrickMaterial)
        brick->material = materialNone;
    if (brick->attachments())
        brick->attachments() = std::make_shared<BrickAttachments>(*brick->attachments());
    // A type the catalogue lacks becomes a basic brick of the received size, where add() would
    // refuse it.
    if (brick->type != 0 && !typeOf(*brick))
        brick->type = 0;
    return insert(std::move(brick));
}

// Takes ownership: a refused brick is freed on return, and the caller gets null. Only the lock, a
// duplicate id, a zero size and a bad angle are checked here, so the planting rules are the
// caller's business.
Brick* BrickHolder::insert(std::unique_ptr<Brick> owned) {
    if (locked) {
        error("Can't add a brick while bricks are locked, see setBricksLocked");
        return nullptr;
    }
    Brick* brick = owned.get();
    if (byId.find(brick->id)) {
        error("BrickHolder::insert: a brick with id " + std::to_string(brick->id) + " is already stored");
        return nullptr;
    }
    if (brick->width == 0 || brick->height == 0 || brick->length == 0 || brick->angle > 3) {
        error("BrickHolder::insert: brick " + std::to_string(brick->id) + " has no size or a bad angle");
        return nullptr;
    }
    brick->listIndex = static_cast<uint32_t>(bricks.size());
    bricks.push_back(std::move(owned));
    changes++;
    byId.insert(brick->id, brick);
    addName(brick);
    glm::ivec3 min = brick->cellMin(), max = brick->cellMax();
    // During a load the box goes to the feeder instead of the tree. If the brick's cells cannot be
    // taken, building beside the load ends.
    if (treeFeeder) {
        treeFeeder->push(min, max, brick);
        if (!takeLoadCells(*brick))
            stopTreeBeside();
    } else {
        tree.Insert(&min.x, &max.x, brick);
    }
    createBody(brick);
    if (renderer)
        renderer->addBrick(brick);
    if (onBrickChanged)
        onBrickChanged(brick);
    return brick;
}

void BrickHolder::remove(Brick* brick, bool withEffect) {
    if (locked) {
        error("Can't remove a brick while bricks are locked, see setBricksLocked");
        return;
    }
    // The brick must be in this store, with listIndex naming its entry: the swap at the end relies
    // on it.
    assert(brick && brick->listIndex < bricks.size() && bricks[brick->listIndex].get() == brick);
    stopTreeBeside();
    // Runs while the brick is still in the list, the tree and the lookups, so the callback can use
    // it as usual.
    if (brick->attachments() && onAttachmentsRemoved)
        onAttachmentsRemoved(brick);
    if (server) {
        // A change still waiting to be sent is pointless once the brick goes; only its removal is
        // reported.
        pending.erase(brick->id);
        (withEffect ? removedWithEffect : removedQuietly).push_back(brick->id);
    }
    prefetchChunkSlot(*brick);
    glm::ivec3 min = brick->cellMin(), max = brick->cellMax();
    tree.Remove(&min.x, &max.x, brick);
    prefetchChunk(*brick);
    // The brick has left the tree but still exists, so the listener can read its box.
    if (onBrickChanged)
        onBrickChanged(brick);
    byId.erase(brick->id, brick);
    removals++;
    changes++;
    simulation::forgetScriptTable(luaState, simulation::SimObjectType::brick, brick->id);
    removeName(brick);
    destroyBody(brick);
    if (renderer)
        renderer->removeBrick(brick);

    uint32_t index = brick->listIndex;
    // Keeps the brick alive until the function ends, while the last one fills its entry. Removing
    // entry 1 of 5 moves entry 4 there and leaves 4 entries; removing the last one moves nothing.
    std::unique_ptr<Brick> doomed = std::move(bricks[index]);
    if (index + 1 != bricks.size()) {
        bricks[index] = std::move(bricks.back());
        bricks[index]->listIndex = index;
        keepWalksPast(index, bricks.size() - 1);
    }
    bricks.pop_back();
}

// Hands out a position in the brick list that the store can see but does not own: it holds a weak
// pointer, so a walk ends when its caller lets go, and dead ones are swept at the next start.
std::shared_ptr<size_t> BrickHolder::startListWalk() {
    std::erase_if(listWalks, [](std::weak_ptr<size_t> const& walk) { return walk.expired(); });
    auto walk = std::make_shared<size_t>(0);
    listWalks.push_back(walk);
    return walk;
}

void BrickHolder::keepWalksPast(size_t to, size_t from) {
    if (!server)
        return;
    for (auto const& held : listWalks) {
        auto walk = held.lock();
        // A brick moved from ahead of a walk to behind it would be missed, so it is queued
        // instead. With a walk at 100, removing entry 20 of 500 moves brick 499 to 20, and it is
        // queued. Once is enough for all walks, hence the return.
        if (walk && to < *walk && from >= *walk) {
            queue(bricks[to]->id);
            return;
        }
    }
}

void BrickHolder::clear() {
    if (locked) {
        error("Can't clear bricks while they're locked, see setBricksLocked");
        return;
    }
    stopTreeBeside();
    // Callbacks and removal ids need the bricks, so both are dealt with before the list is
    // emptied.
    if (onAttachmentsRemoved)
        for (auto const& brick : bricks)
            if (brick->attachments())
                onAttachmentsRemoved(brick.get());
    if (server) {
        forgetPending();
        for (auto const& brick : bricks)
            removedQuietly.push_back(brick->id);
    }
    if (renderer)
        renderer->clear();
    if (world)
        destroyAllBodies();
    if (!bricks.empty())
        changes++;
    bricks.clear();
    nextListFaulter.finish();
    nextList = decltype(nextList)();
    removals++;
    // The list is empty now, so a walk under way starts again from its beginning.
    for (auto const& held : listWalks)
        if (auto walk = held.lock())
            *walk = 0;
    byId.clear();
    simulation::forgetScriptTables(luaState, simulation::SimObjectType::brick);
    byName.clear();
    tree.RemoveAll();
    // Null stands for all bricks at once.
    if (onBrickChanged)
        onBrickChanged(nullptr);
}

Brick* BrickHolder::find(unsigned id) const { return byId.find(id); }

SpecialBrickType const* BrickHolder::typeOf(Brick const& brick) const {
    if (!types || brick.type == 0)
        return nullptr;
    // Must come before brick.type is read below, since following a reloaded catalogue may renumber
    // a stored brick.
    followCatalogue();
    return types->getSpecial(static_cast<int>(brick.type) - 1);
}

// Null means that the brick fills its whole box: a basic brick, an unknown type or a type without
// occupancy.
SpecialBrickType const* BrickHolder::shapeTypeOf(Brick const& brick) const {
    SpecialBrickType const* type = typeOf(brick);
    return type && !type->occupancy.empty() ? type : nullptr;
}

// Turns a world cell back into the unrotated grid of the type; the cell must lie in the brick's
// box. For a type 4 wide and 2 long at angle 1, offset (1, 0) in x and z becomes grid cell (3, 1).
// Height is unaffected by the turn.
bool BrickHolder::cellFilled(Brick const& brick, SpecialBrickType const* type, int x, int y, int z) const {
    if (!type)
        return true;
    int dx = x - brick.x, dy = y - brick.y, dz = z - brick.z;
    int sizeX = type->width, sizeZ = type->length;
    int gx = dx, gz = dz;
    switch (brick.angle & 3) {
    case 1:
        gx = sizeX - 1 - dz;
        gz = dx;
        break;
    case 2:
        gx = sizeX - 1 - dx;
        gz = sizeZ - 1 - dz;
        break;
    case 3:
        gx = dz;
        gz = sizeZ - 1 - dx;
        break;
    default:
        break;
    }
    return type->isCellFilled(gx, dy, gz);
}

bool BrickHolder::overlaps(Brick const& brick) const {
    SpecialBrickType const* newType = shapeTypeOf(brick);
    glm::ivec3 min = brick.cellMin(), max = brick.cellMax();
    bool found = false;
    // Bricks handed to the feeder are not in the tree by insert() itself, so it is brought up to
    // date before the search.
    syncTree();
    tree.searchEach(&min.x, &max.x, [&](Brick* const& other) {
        SpecialBrickType const* otherType = shapeTypeOf(*other);
        // Both fill their boxes, so the boxes meeting is already an overlap; answering false ends
        // the search.
        if (!newType && !otherType) {
            found = true;
            return false;
        }
        // Only the shared part of the two inclusive boxes is tested: x from 0 to 3 against 3 to 6
        // leaves just x = 3.
        glm::ivec3 low = glm::max(min, other->cellMin());
        glm::ivec3 high = glm::min(max, other->cellMax());
        for (int x = low.x; x <= high.x; x++)
            for (int y = low.y; y <= high.y; y++)
                for (int z = low.z; z <= high.z; z++)
                    if (cellFilled(brick, newType, x, y, z) && cellFilled(*other, otherType, x, y, z)) {
                        found = true;
                        return false;
                    }
        return true;
    });
    return found;
}

Brick* BrickHolder::getAt(int x, int y, int z) const {
    int cell[3] = {x, y, z};
    Brick* answer = nullptr;
    syncTree();
    tree.searchEach(cell, cell, [&](Brick* const& brick) {
        // A special brick's box may cover the cell without filling it, so the search goes on to
        // other bricks there.
        if (!cellFilled(*brick, shapeTypeOf(*brick), x, y, z))
            return true;
        answer = brick;
        return false;
    });
    return answer;
}

void BrickHolder::setName(Brick* brick, std::string const& name) {
    if (brick->name() == name)
        return;
    changes++;
    // Taken out under the old name and entered under the new one, so the name must change between
    // the two calls.
    removeName(brick);
    brick->name() = name;
    addName(brick);
}

size_t BrickHolder::numNamed(std::string const& name) const { return byName.count(name); }

Brick* BrickHolder::getNamed(std::string const& name, size_t index) const { return byName.get(name, index); }

// The set keeps an id from being listed twice and the vector keeps the order of first changes: a
// brick recoloured three times before it is sent is listed once.
void BrickHolder::queue(uint32_t id) {
    if (pending.insert(id).second)
        pendingOrder.push_back(id);
}

void BrickHolder::setColor(Brick* brick, glm::u8vec4 const& color) {
    // Adds 1 only for a real change, though the brick is queued and redrawn even when the colour
    // is the same.
    changes += brick->color != color;
    brick->color = color;
    if (server)
        queue(brick->id);
    if (renderer)
        renderer->updateBrick(brick);
}

void BrickHolder::setPrint(Brick* brick, unsigned short print) {
    changes += brick->print != print;
    brick->print = print;
    if (server)
        queue(brick->id);
    if (renderer)
        renderer->updateBrick(brick);
}

void BrickHolder::setMaterial(Brick* brick, unsigned char material) {
    // A value past the last material is stored as none, where add() refuses the brick.
    uint8_t stored = material > maxBrickMaterial ? uint8_t{materialNone} : material;
    changes += brick->material != stored;
    brick->material = stored;
    if (server)
        queue(brick->id);
    if (renderer)
        renderer->updateBrick(brick);
    // Bodies resting on the brick sleep; wake them so the new friction or bounce applies.
    if (btCollisionObject* body = bodyOf(brick)) {
        // A special brick of several boxes: whatever touches its chunk.
        auto held = heldShapes.find(brick);
        // bodyPart names just one piece, which is not enough for a compound; -1 asks about the
        // whole body.
        bool severalPieces = held != heldShapes.end() && held->second->isCompound();
        int part = severalPieces ? -1 : static_cast<int>(brick->bodyPart);
        for (btCollisionObject* touching : world->getTouching(body, part))
            touching->activate();
    }
}

void BrickHolder::setColliding(Brick* brick, bool colliding) {
    if (locked && colliding != brick->colliding) {
        error("Can't change whether a brick collides while bricks are locked, see setBricksLocked");
        return;
    }
    // Worked out before the flag is written, as the steps below depend on it. An unchanged flag
    // still queues the brick.
    bool changed = colliding != brick->colliding;
    if (server)
        queue(brick->id);
    // The same value is not written either: while the store is locked the path-finding workers
    // read the flag, and a write races them even when it changes nothing.
    if (!changed)
        return;
    settleChunkOf(brick);
    bool hadBody = bodyOf(brick) != nullptr;
    changes++;
    brick->colliding = colliding;
    // The listener sees the new flag; only afterwards is it turned back for a moment to find the
    // old chunk.
    if (onBrickChanged)
        onBrickChanged(brick);
    // Colliding and non-colliding bricks live in different chunk bodies, and the flag picks the
    // chunk: the body leaves the old one under the old flag.
    if (hadBody) {
        brick->colliding = !colliding;
        destroyBody(brick);
        brick->colliding = colliding;
        createBody(brick);
    }
}

// Renumbers the stored bricks after the catalogue was loaded again, matching types by name. If a
// type moved from 2 to 5, numbers[2] is 5 and its bricks become 5. With an unchanged load count it
// returns at once, so lookups can call it freely.
void BrickHolder::followCatalogue() const {
    if (!types || types->loadCount == typesLoadCount)
        return;
    std::vector<uint16_t> numbers = types->mapTypeNumbers(typeNames);
    // Noted before the loop, so a typeOf() call made during updateBrick() does not start the
    // renumbering over.
    typesLoadCount = types->loadCount;
    typeNames = types->getSpecialNames();
    for (auto const& brick : bricks) {
        if (brick->type == 0)
            continue;
        // A number beyond the old names counts as a type that went.
        uint16_t number = brick->type < numbers.size() ? numbers[brick->type] : 0;
        if (number == brick->type)
            continue;
        // Renumbered, it still names the same type; a type that went makes a basic brick.
        changes += number == 0;
        brick->type = number;
        if (renderer)
            renderer->updateBrick(brick.get());
    }
}

// The link runs both ways, so the old renderer is released before the new one is told; null just
// detaches. Bricks already stored are not handed over here.
void BrickHolder::setRenderer(BrickRendererLink* newRenderer) {
    if (renderer)
        renderer->brickHolder = nullptr;
    renderer = newRenderer;
    if (renderer)
        renderer->brickHolder = this;
}

} // namespace qvl::bricks

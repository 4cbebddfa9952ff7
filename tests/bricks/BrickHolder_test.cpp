#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickRendererLink.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/BrickTypes.h"
#include "bricks/CapturingNetwork.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace qvl::bricks {
namespace {

using test::makeBrick;

class BrickHolderTest : public ::testing::Test {
protected:
    BrickHolderTest() {
        // A wedge 2 studs wide whose cell at w = 0 is filled and w = 1 empty.
        test::addSpecialType(types, "Wedge", 2, 1, 1, {0});
        // A 2×1×3 type with one filled cell, at w = 1, l = 2 (bit 5).
        test::addSpecialType(types, "Corner", 2, 1, 3, {5});
        // A special type without occupancy bits fills its box.
        test::addSpecialType(types, "Solid", 2, 2, 2);
    }

    std::unique_ptr<BrickHolder> makeServerStore() { return std::make_unique<BrickHolder>(world, &types, &server); }

    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    BrickTypes types;
    test::CapturingServer server;
};

TEST_F(BrickHolderTest, PlantingRules) {
    Brick wedge = makeBrick(0, 0, 0);
    wedge.type = 1;
    Brick unknownType = makeBrick(50, 0, 0);
    unknownType.type = 4;
    Brick badMaterial = makeBrick(50, 0, 0);
    badMaterial.material = 11;
    Brick badAngle = makeBrick(50, 0, 0);
    badAngle.angle = 4;

    struct Case {
        char const* name;
        Brick brick;
        bool planted;
    };
    // Each case meets a store holding one basic 2×3×4 brick at the origin.
    Case const cases[] = {
        {"the same brick again", makeBrick(0, 0, 0, 2, 3, 4), false},
        {"inside it", makeBrick(1, 2, 3), false},
        {"on top of it", makeBrick(1, 3, 3), true},
        {"beside it", makeBrick(2, 0, 0), true},
        {"turned into it", makeBrick(-3, 0, 0, 1, 1, 4, 1), false},
        {"turned beside it", makeBrick(-4, 0, 0, 1, 1, 4, 1), true},
        {"highest row", makeBrick(50, 65534, 0), true},
        {"above the highest row", makeBrick(50, 65534, 0, 1, 2, 1), false},
        {"below ground", makeBrick(50, -1, 0), false},
        {"x at the far edge", makeBrick(32766, 0, 0), true},
        {"x past the far edge", makeBrick(32766, 0, 0, 2, 1, 1), false},
        {"x at the near edge", makeBrick(-32768, 0, 0), true},
        {"x past the near edge", makeBrick(-32769, 0, 0), false},
        {"z past the far edge", makeBrick(50, 0, 32766, 1, 1, 2), false},
        {"z past the near edge", makeBrick(50, 0, -32769), false},
        {"turned, narrow along x", makeBrick(32764, 0, 0, 4, 1, 1, 1), true},
        {"turned, at the last column", makeBrick(32767, 0, 0, 4, 1, 1, 1), false},
        {"width 0", makeBrick(50, 0, 0, 0, 1, 1), false},
        {"height 0", makeBrick(50, 0, 0, 1, 0, 1), false},
        {"material 11", badMaterial, false},
        {"angle 4", badAngle, false},
        {"unknown special type", unknownType, false},
        // The wedge's filled cell is at x = 0, inside the big brick; its size comes from its type.
        {"special type overlapping", wedge, false},
    };
    for (Case const& c : cases) {
        auto store = makeServerStore();
        ASSERT_NE(store->add(makeBrick(0, 0, 0, 2, 3, 4)), nullptr);
        Brick* planted = store->add(c.brick);
        EXPECT_EQ(planted != nullptr, c.planted) << c.name;
        EXPECT_EQ(store->size(), c.planted ? 2u : 1u) << c.name;
    }
}

TEST_F(BrickHolderTest, SpecialBricksOverlapOnlyWhereTheirCellsAreFilled) {
    auto store = makeServerStore();
    Brick wedge = makeBrick(0, 0, 0, 9, 9, 9); // the type's size replaces the given one
    wedge.type = 1;
    Brick* first = store->add(wedge);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 2);
    EXPECT_EQ(first->height, 1);
    EXPECT_EQ(first->length, 1);

    // Turned half around, its filled cell is at x = 1: both fit in the same box.
    Brick turned = wedge;
    turned.angle = 2;
    Brick* second = store->add(turned);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(store->add(wedge), nullptr);
    // A basic brick in either wedge's filled cell is refused.
    EXPECT_EQ(store->add(makeBrick(0, 0, 0)), nullptr);
    EXPECT_EQ(store->add(makeBrick(1, 0, 0)), nullptr);

    EXPECT_EQ(store->getAt(0, 0, 0), first);
    EXPECT_EQ(store->getAt(1, 0, 0), second);
    EXPECT_EQ(store->getAt(2, 0, 0), nullptr);
}

TEST_F(BrickHolderTest, CellLookupFollowsTheTurnOfASpecialBrick) {
    // The Corner type's one filled cell (w 1, l 2) lands, by angle, on these cells.
    glm::ivec3 const filledCell[4] = {{1, 0, 2}, {2, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    for (int angle = 0; angle < 4; angle++) {
        auto store = makeServerStore();
        Brick corner = makeBrick(0, 0, 0);
        corner.type = 2;
        corner.angle = static_cast<uint8_t>(angle);
        Brick* brick = store->add(corner);
        ASSERT_NE(brick, nullptr);
        glm::ivec3 low = brick->cellMin(), high = brick->cellMax();
        for (int x = low.x; x <= high.x; x++)
            for (int z = low.z; z <= high.z; z++) {
                bool filled = glm::ivec3(x, 0, z) == filledCell[angle];
                EXPECT_EQ(store->getAt(x, 0, z), filled ? brick : nullptr)
                    << "angle " << angle << " cell " << x << "," << z;
            }
        // An empty cell inside its box takes a basic brick, which getAt then finds.
        glm::ivec3 empty = filledCell[angle] == low ? high : low;
        Brick* filler = store->add(makeBrick(empty.x, 0, empty.z));
        ASSERT_NE(filler, nullptr) << angle;
        EXPECT_EQ(store->getAt(empty.x, 0, empty.z), filler);
    }
}

TEST_F(BrickHolderTest, IdsAreNeverReused) {
    auto store = makeServerStore();
    Brick* first = store->add(makeBrick(0, 0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 0u);
    store->remove(first, false);
    store->clear();
    Brick* next = store->add(makeBrick(0, 0, 0));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->id, 1u);

    // A brick inserted with its own id keeps that number from being handed out again.
    auto inserted = std::make_unique<Brick>(makeBrick(5, 0, 0));
    inserted->id = 2;
    ASSERT_NE(store->insert(std::move(inserted)), nullptr);
    EXPECT_EQ(store->add(makeBrick(7, 0, 0))->id, 3u);

    // Two bricks under one id would break the id index: the second is refused.
    test::LogCapture log;
    auto duplicate = std::make_unique<Brick>(makeBrick(9, 0, 0));
    duplicate->id = 2;
    EXPECT_EQ(store->insert(std::move(duplicate)), nullptr);
    EXPECT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(store->find(2)->x, 5);
    EXPECT_EQ(store->size(), 3u);
}

// A joining client makes one small load of every packet of bricks: the list's room must grow by
// doubling, not to each load's exact count, or a large world would be copied once per packet.
TEST_F(BrickHolderTest, ManySmallLoadsGrowTheListByDoubling) {
    auto store = makeServerStore();
    int growths = 0;
    size_t room = store->getBricks().capacity();
    for (int load = 0; load < 3000; load++) {
        BrickHolder::BulkLoad bulk(*store, 2);
        for (int i = 0; i < 2; i++)
            ASSERT_NE(store->add(makeBrick(2 * load + i, 0, 0)), nullptr);
        if (store->getBricks().capacity() != room) {
            growths++;
            room = store->getBricks().capacity();
        }
    }
    EXPECT_EQ(store->size(), 6000u);
    EXPECT_LE(growths, 16);
    EXPECT_EQ(store->find(5999)->x, 5999);
}

// A long list's next room is made ahead and filled in one move when the list runs out (a client
// applying a world packet by packet): every brick keeps its place in the list and its id.
TEST_F(BrickHolderTest, ALongListMovesIntoItsNextRoomWhole) {
    BrickHolder store(nullptr, &types, nullptr);
    size_t const count = 140000; // past the growth at 120,832 places, whose room comes ahead
    for (size_t first = 0; first < count; first += 59) {
        BrickHolder::BulkLoad packet(store, 59);
        for (size_t i = first; i < std::min(count, first + 59); i++) {
            Brick brick = makeBrick(static_cast<int>(i % 1000) * 2, 0, static_cast<int>(i / 1000) * 2);
            brick.id = static_cast<uint32_t>(i * 3);
            ASSERT_TRUE(store.addFromServer(brick));
        }
    }
    ASSERT_EQ(store.size(), count);
    for (size_t i = 0; i < count; i++) {
        Brick const* brick = store.getBricks()[i].get();
        ASSERT_TRUE(brick) << i;
        ASSERT_EQ(brick->listIndex, i);
        ASSERT_EQ(brick->id, i * 3);
        ASSERT_EQ(store.find(static_cast<uint32_t>(i * 3)), brick);
    }
    EXPECT_EQ(store.getAt(998, 0, 278), store.find(139499 * 3));

    // Small loads until the next room is made ahead; then one load bigger than that room (a save
    // loaded among a client's packets) gives it back, so that it can be made again later.
    size_t next = count;
    auto load = [&](size_t bricks) {
        BrickHolder::BulkLoad packet(store, bricks);
        for (size_t i = next; i < next + bricks; i++) {
            Brick brick = makeBrick(static_cast<int>(i % 1000) * 2, 0, static_cast<int>(i / 1000) * 2);
            brick.id = static_cast<uint32_t>(i * 3);
            ASSERT_TRUE(store.addFromServer(brick));
        }
        next += bricks;
    };
    while (store.listRoomMadeAhead() == 0 && next < 2 * count)
        load(59);
    size_t const ahead = store.listRoomMadeAhead();
    ASSERT_GT(ahead, 0u);
    load(ahead);
    EXPECT_EQ(store.listRoomMadeAhead(), 0u) << "an outgrown room is kept";
    EXPECT_EQ(store.size(), next);
    store.clear();
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(BrickHolderTest, RemovalKeepsListIndexAndNamesInStep) {
    auto store = makeServerStore();
    Brick* a = store->add(makeBrick(0, 0, 0));
    Brick* b = store->add(makeBrick(1, 0, 0));
    Brick* c = store->add(makeBrick(2, 0, 0));
    store->setName(a, "door");
    store->setName(b, "door");
    store->setName(c, "door");
    store->setName(c, "door"); // unchanged: filed once
    EXPECT_EQ(store->numNamed("door"), 3u);

    store->remove(a, false);
    ASSERT_EQ(store->size(), 2u);
    EXPECT_EQ(store->getBricks()[0].get(), c); // the last brick moved into the gap
    EXPECT_EQ(c->listIndex, 0u);
    EXPECT_EQ(b->listIndex, 1u);
    EXPECT_EQ(store->find(0), nullptr);
    EXPECT_EQ(store->getAt(0, 0, 0), nullptr);
    EXPECT_EQ(store->numNamed("door"), 2u);
    EXPECT_EQ(store->getNamed("door", 0), c); // the last of the name moved into the gap
    EXPECT_EQ(store->getNamed("door", 1), b);
    EXPECT_EQ(store->getNamed("door", 2), nullptr);

    store->setName(b, "");
    store->setName(c, "window");
    EXPECT_EQ(store->numNamed("door"), 0u);
    EXPECT_EQ(store->getNamed("window", 0), c);
}

TEST_F(BrickHolderTest, LockedStoreRefusesGeometryChangesOnly) {
    auto store = makeServerStore();
    Brick* brick = store->add(makeBrick(0, 0, 0));
    store->locked = true;
    test::LogCapture log;

    EXPECT_EQ(store->add(makeBrick(5, 0, 0)), nullptr);
    EXPECT_TRUE(log.errors().empty()); // the caller words a refused planting
    store->remove(brick, true);
    store->clear();
    store->setColliding(brick, false);
    store->setColliding(brick, true); // the same value is accepted silently
    store->setColor(brick, {1, 2, 3, 4});
    store->setMaterial(brick, materialBouncy);

    EXPECT_EQ(log.errors(), std::vector<std::string>({
                                "Can't remove a brick while bricks are locked, see setBricksLocked",
                                "Can't clear bricks while they're locked, see setBricksLocked",
                                "Can't change whether a brick collides while bricks are locked, see setBricksLocked",
                            }));
    EXPECT_EQ(store->size(), 1u);
    EXPECT_TRUE(brick->colliding);
    EXPECT_EQ(brick->color, glm::u8vec4(1, 2, 3, 4));
    EXPECT_EQ(brick->material, materialBouncy);
    store->locked = false;
}

TEST_F(BrickHolderTest, HooksSeePlantingRemovalAndClearing) {
    std::vector<Brick*> added, removed;
    std::vector<Brick const*> changed;
    auto store = makeServerStore(); // after the lists: its destructor still calls the hooks
    store->onAttachmentsAdded = [&](Brick* brick) { added.push_back(brick); };
    store->onAttachmentsRemoved = [&](Brick* brick) { removed.push_back(brick); };
    store->onBrickChanged = [&](Brick const* brick) { changed.push_back(brick); };

    Brick given = makeBrick(0, 0, 0);
    given.attachments() = std::make_shared<BrickAttachments>();
    given.attachments()->lightId = 7;
    given.attachments()->vehicleId = 8;
    Brick* lit = store->add(given);
    Brick* plain = store->add(makeBrick(1, 0, 0));
    ASSERT_TRUE(lit && plain);
    EXPECT_EQ(added, std::vector<Brick*>({lit}));
    // The planted brick has its own copy; what the server made for the original is not its own.
    EXPECT_NE(lit->attachments(), given.attachments());
    EXPECT_EQ(lit->attachments()->lightId, -1);
    EXPECT_EQ(lit->attachments()->vehicleId, 8);

    store->setColliding(plain, false);
    store->setColliding(plain, false);
    EXPECT_EQ(changed, std::vector<Brick const*>({lit, plain, plain}));

    store->remove(lit, true);
    EXPECT_EQ(removed, std::vector<Brick*>({lit}));
    store->clear();
    EXPECT_EQ(changed.back(), nullptr);
    EXPECT_EQ(store->size(), 0u);
}

// Records what the store tells its renderer, keeping a list with each brick's chunkIndex as the
// brick renderer does.
class RecordingRenderer : public BrickRendererLink {
public:
    void addBrick(Brick* brick) override {
        brick->chunkIndex = static_cast<uint32_t>(list.size());
        list.push_back(brick);
        calls.push_back("add");
    }
    void updateBrick(Brick*) override { calls.push_back("update"); }
    void removeBrick(Brick* brick) override {
        ASSERT_LT(brick->chunkIndex, list.size());
        ASSERT_EQ(list[brick->chunkIndex], brick);
        list[brick->chunkIndex] = list.back();
        list[brick->chunkIndex]->chunkIndex = brick->chunkIndex;
        list.pop_back();
        calls.push_back("remove");
    }
    void clear() override {
        list.clear();
        calls.push_back("clear");
    }
    std::vector<Brick*> list;
    std::vector<std::string> calls;
};

TEST_F(BrickHolderTest, ClientAppliesReceivedBricks) {
    RecordingRenderer renderer;
    {
        BrickHolder store(world, &types, nullptr);
        store.setRenderer(&renderer);
        EXPECT_EQ(renderer.brickHolder, &store);

        Brick received = makeBrick(10, 0, 10, 2, 1, 2);
        received.id = 42;
        Brick* brick = store.addFromServer(received);
        ASSERT_NE(brick, nullptr);
        EXPECT_EQ(brick->id, 42u);
        EXPECT_EQ(renderer.list, std::vector<Brick*>({brick}));

        // The same id again: only the looks and the colliding flag change.
        Brick changed = makeBrick(500, 7, 500, 9, 9, 9);
        changed.id = 42;
        changed.color = {9, 8, 7, 6};
        changed.material = materialGlow;
        changed.print = 3;
        changed.colliding = false;
        renderer.calls.clear();
        EXPECT_EQ(store.addFromServer(changed), brick);
        EXPECT_EQ(brick->x, 10);
        EXPECT_EQ(brick->width, 2);
        EXPECT_EQ(brick->color, changed.color);
        EXPECT_EQ(brick->material, materialGlow);
        EXPECT_EQ(brick->print, 3);
        EXPECT_FALSE(brick->colliding);
        EXPECT_EQ(renderer.calls, std::vector<std::string>({"update"}));

        // A special type the client lacks shows as a basic brick of the received size.
        Brick unknown = makeBrick(20, 0, 0, 3, 2, 1);
        unknown.id = 43;
        unknown.type = 99;
        Brick* basic = store.addFromServer(unknown);
        ASSERT_NE(basic, nullptr);
        EXPECT_EQ(basic->type, 0);
        EXPECT_EQ(basic->width, 3);

        // No planting rule on a client, but no zero-sized brick either.
        Brick overlapping = makeBrick(10, 0, 10);
        overlapping.id = 44;
        EXPECT_NE(store.addFromServer(overlapping), nullptr);
        Brick empty = makeBrick(0, 0, 0, 0, 1, 1);
        empty.id = 45;
        EXPECT_EQ(store.addFromServer(empty), nullptr);

        store.remove(basic, false);
        EXPECT_EQ(renderer.list.size(), 2u);
        for (size_t i = 0; i < renderer.list.size(); i++)
            EXPECT_EQ(renderer.list[i]->chunkIndex, i);
    }
    EXPECT_EQ(renderer.brickHolder, nullptr);
    EXPECT_TRUE(renderer.list.empty());
    EXPECT_EQ(renderer.calls.back(), "clear");
}

TEST_F(BrickHolderTest, ForEachInBoxReportsEveryBrickMeetingTheBox) {
    auto store = makeServerStore();
    for (int x = 0; x < 20; x += 2)
        store->add(makeBrick(x, 0, 0, 2, 1, 1));
    std::vector<int> seen;
    store->forEachInBox({3, 0, 0}, {6, 0, 0}, [&](Brick* brick) { seen.push_back(brick->x); });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, std::vector<int>({2, 4, 6}));
}

// The change count moves with every change to what a save of the bricks holds, and only then:
// setting a field to the value it has, a refused planting and clearing an empty store leave it.
TEST_F(BrickHolderTest, ChangeCountMovesOnlyWhenTheBricksChange) {
    struct Case {
        char const* what;
        std::function<void(BrickHolder&, Brick*)> act;
        bool moves;
    } const cases[] = {
        {"plant", [](BrickHolder& store, Brick*) { store.add(makeBrick(10, 0, 0)); }, true},
        {"refused plant", [](BrickHolder& store, Brick*) { store.add(makeBrick(0, 0, 0)); }, false},
        {"remove", [](BrickHolder& store, Brick* brick) { store.remove(brick, false); }, true},
        {"clear", [](BrickHolder& store, Brick*) { store.clear(); }, true},
        {"same name", [](BrickHolder& store, Brick* brick) { store.setName(brick, "door"); }, false},
        {"new name", [](BrickHolder& store, Brick* brick) { store.setName(brick, "gate"); }, true},
        {"same colour",
         [](BrickHolder& store, Brick* brick) {
             store.setColor(brick, {9, 9, 9, 255});
         },
         false},
        {"new colour",
         [](BrickHolder& store, Brick* brick) {
             store.setColor(brick, {9, 9, 8, 255});
         },
         true},
        {"same print", [](BrickHolder& store, Brick* brick) { store.setPrint(brick, 0); }, false},
        {"new print", [](BrickHolder& store, Brick* brick) { store.setPrint(brick, 2); }, true},
        {"same material", [](BrickHolder& store, Brick* brick) { store.setMaterial(brick, materialNone); }, false},
        {"material out of range", [](BrickHolder& store, Brick* brick) { store.setMaterial(brick, 200); }, false},
        {"new material", [](BrickHolder& store, Brick* brick) { store.setMaterial(brick, materialGlow); }, true},
        {"same collision", [](BrickHolder& store, Brick* brick) { store.setColliding(brick, true); }, false},
        {"new collision", [](BrickHolder& store, Brick* brick) { store.setColliding(brick, false); }, true},
        {"extras set outside", [](BrickHolder& store, Brick*) { store.countChange(); }, true},
    };
    for (Case const& c : cases) {
        auto store = makeServerStore();
        Brick given = makeBrick(0, 0, 0);
        given.color = {9, 9, 9, 255};
        given.name() = "door";
        Brick* brick = store->add(given);
        ASSERT_TRUE(brick);
        uint64_t before = store->changeCount();
        c.act(*store, brick);
        EXPECT_EQ(store->changeCount() != before, c.moves) << c.what;
    }
    auto empty = makeServerStore();
    empty->clear();
    EXPECT_EQ(empty->changeCount(), 0u) << "clearing nothing";
}

} // namespace
} // namespace qvl::bricks

// The vehicle ghost on a headless physics world: what it keeps of a file, where it stands for a
// line of sight, and what it refuses.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../bricks/BrickTestTypes.h"
#include "VehiclePartTypes.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "core/ByteReader.h"
#include "saves/BrickSaves.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/VehicleGhost.h"

namespace qvl::vehicles {
namespace {

class VehicleGhostTest : public ::testing::Test {
protected:
    // A 2 x 2 brick.
    static bricks::Brick brick(int x, int y, int z) { return qvl::test::makeBrick(x, y, z, 2, 3, 2); }
    static std::string fileOf(std::vector<bricks::Brick> const& list, bricks::BrickTypes const* types = nullptr) {
        std::vector<bricks::Brick const*> pointers;
        for (auto const& one : list)
            pointers.push_back(&one);
        ByteWriter out;
        saves::writeQvlBricks(out, pointers, types, nullptr, false, nullptr);
        return out.data();
    }
    bool start(std::string const& bytes, std::string& message) {
        return ghost.start("car", bytes, true, types, prints, message);
    }
    // A static box whose top is at `top`, under the whole test area.
    void floorAt(float top) {
        auto shape = std::make_shared<btBoxShape>(btVector3(500, 1, 500));
        btTransform place;
        place.setIdentity();
        place.setOrigin(btVector3(0, top - 1, 0));
        floor = std::make_unique<simulation::PhysicsBody>(simulation::bodyKindStatic, shape, 0.0f, btVector3(0, 0, 0),
                                                          std::make_unique<btDefaultMotionState>(place));
        ASSERT_TRUE(floor->addTo(world));
    }
    void lookDown(glm::vec3 from = {3.5f, 20, 4.5f}) { ghost.update(from, {0, -1, 0}, *world, nullptr, nullptr); }

    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    VehicleGhost ghost;
    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    std::unique_ptr<simulation::PhysicsBody> floor;
};

TEST_F(VehicleGhostTest, AFilesBricksAreCentredOnTheGridOrigin) {
    bricks::Brick named = brick(10, 5, 10);
    named.name() = std::string("door");
    auto extras = std::make_shared<bricks::BrickAttachments>();
    extras->hasLight = true;
    named.attachments() = extras;
    std::string message;
    ASSERT_TRUE(start(fileOf({named}), message)) << message;
    ASSERT_EQ(ghost.bricks.size(), 1u);
    EXPECT_EQ(glm::ivec3(ghost.bricks[0].x, ghost.bricks[0].y, ghost.bricks[0].z), glm::ivec3(-1, 0, -1));
    EXPECT_TRUE(std::string(ghost.bricks[0].name()).empty());
    EXPECT_EQ(ghost.bricks[0].attachments(), nullptr);

    // Nothing is drawn before the first update; then each brick at the placement.
    int drawn = 0;
    ghost.forEachPlaced([&](bricks::Brick const&) { drawn++; });
    EXPECT_EQ(drawn, 0);
    lookDown();
    std::vector<glm::ivec3> at;
    ghost.forEachPlaced([&](bricks::Brick const& one) { at.push_back({one.x, one.y, one.z}); });
    EXPECT_EQ(at, std::vector<glm::ivec3>{ghost.placement + glm::ivec3(-1, 0, -1)});

    // Dropping keeps the name and the choice.
    ghost.cancel();
    EXPECT_FALSE(ghost.active || ghost.placed);
    EXPECT_TRUE(ghost.bricks.empty() && ghost.saveBytes.empty());
    EXPECT_EQ(ghost.name, "car");
    EXPECT_TRUE(ghost.asVehicle);
}

TEST_F(VehicleGhostTest, TheLineOfSightPlacesTheGhost) {
    std::string message;
    ASSERT_TRUE(start(fileOf({brick(0, 0, 0)}), message));
    // Nothing within reach: 15 ahead of the camera.
    ghost.update({1.5f, 3, 2.5f}, {0, 0, 2}, *world, nullptr, nullptr);
    EXPECT_TRUE(ghost.placed);
    EXPECT_EQ(ghost.placement, glm::ivec3(1, 8, 17));

    struct Case {
        float top;
        int y;
    };
    for (Case c : {Case{0.8f, 2}, Case{0.81f, 3}, Case{-3.0f, 0}}) {
        SCOPED_TRACE(c.top);
        world = std::make_shared<simulation::PhysicsWorld>();
        floorAt(c.top);
        lookDown();
        EXPECT_EQ(ghost.placement, glm::ivec3(3, c.y, 4));
    }
    // A zero direction leaves the ghost where it was.
    ghost.update({50, 50, 50}, {0, 0, 0}, *world, nullptr, nullptr);
    EXPECT_EQ(ghost.placement, glm::ivec3(3, 0, 4));
}

TEST_F(VehicleGhostTest, FilesItCannotPlaceAreRefused) {
    std::vector<bricks::Brick> many;
    for (int index = 0; index < 10025; index++)
        many.push_back(brick(index % 100 * 2, 0, index / 100 * 2));
    std::vector<bricks::Brick> most(many.begin(), many.end() - 1);
    // A special brick of a type this client lacks is all the file holds.
    bricks::BrickTypes serverTypes;
    test::VehiclePartTypes parts(serverTypes);
    std::string onlyUnknown = fileOf({parts.brick(0, 0, 0, 1, 1, 1, 1)}, &serverTypes);
    struct Case {
        char const* name;
        std::string bytes;
        char const* message; // empty: accepted
    };
    std::vector<Case> const cases = {
        {"text", "not a save at all", "That isn't a Quorvale save."},
        {"10,025 bricks", fileOf(many), "That save has more bricks than a vehicle can."},
        {"10,024 bricks", fileOf(most), ""},
        {"no known brick", onlyUnknown, "That save has no bricks this game has."},
    };
    std::string good = fileOf({brick(0, 0, 0)});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A shown ghost goes as soon as the next file was read, taken or not.
        std::string message;
        ASSERT_TRUE(start(good, message));
        lookDown();
        message.clear();
        bool taken = start(c.bytes, message);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(taken, !*c.message);
        EXPECT_EQ(ghost.active, taken);
        EXPECT_FALSE(ghost.placed);
        EXPECT_EQ(ghost.bricks.size(), taken ? std::min<size_t>(10024, most.size()) : 0u);
    }
}

} // namespace
} // namespace qvl::vehicles

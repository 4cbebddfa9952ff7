// Vehicle files on a server loop in process: saving a vehicle, placing a file again as a vehicle
// or as bricks, and the reading limits a file from outside meets.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "SceneObjectSupport.h"
#include "bricks/BrickAttachments.h"
#include "core/ByteReader.h"
#include "saves/BrickSaves.h"
#include "server/VehicleOperations.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using vehicles::Vehicle;

class VehicleFiles : public SceneObjects {
protected:
    void SetUp() override {
        startWith("");
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
        for (char const* sound : {"Honk", "Beep", "LightOn", "LightOff"})
            loop->data().registeredSounds.push_back({sound, "", false, 0});
        loop->data().registeredSounds.push_back({"Song", "", true, 0});
    }
    // A car: the steering wheel, ten body bricks 4 × 1 studs and four wheels, facing +z. The test
    // part types have the size of one plate, which a save's reader gives their bricks, so the
    // wheels are that size too.
    std::vector<bricks::Brick> car() const {
        std::vector<bricks::Brick> list{parts->brick(0, 3, 0, 1, 1, 1, 2, 1)};
        for (int index = 0; index < 10; index++)
            list.push_back(parts->brick(0, 2, index, 4, 1, 1));
        for (int x : {-1, 4})
            for (int z : {0, 8})
                list.push_back(parts->brick(x, 0, z, 1, 1, 1, 1));
        return list;
    }
    // The bytes of a save of the bricks, written with the server's catalogue or the one given.
    std::string saveOf(std::vector<bricks::Brick> const& list, bricks::BrickTypes const* types = nullptr) const {
        std::vector<bricks::Brick const*> pointers;
        for (auto const& brick : list)
            pointers.push_back(&brick);
        ByteWriter writer;
        saves::writeQvlBricks(writer, pointers, types ? types : &loop->data().brickTypes, &loop->data().printTypes,
                              true, nullptr);
        return writer.take();
    }
    // Every planted brick's lowest corner, in the store's order.
    std::vector<glm::ivec3> planted() const {
        std::vector<glm::ivec3> corners;
        for (auto const& brick : loop->data().bricks->getBricks())
            corners.push_back(brick->cellMin());
        return corners;
    }
    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

// Saved and loaded again at the same bottom-centre, a car has the same bricks, music, horn and
// headlight, and none of its paint; a steering brick whose headlight the vehicle dropped is
// saved without its light.
TEST_F(VehicleFiles, AVehicleComesBackFromItsFile) {
    auto list = car();
    auto head = std::make_shared<bricks::BrickAttachments>();
    head->hasLight = true;
    head->vehicleHeadlight = true;
    list[0].attachments() = head;
    std::string message;
    auto vehicle = server::buildVehicle(&loop->data(), nullptr, list, message, {});
    ASSERT_NE(vehicle, nullptr) << message;
    lua::pushObject(L(), *loop->data().vehicles, vehicle);
    lua_setglobal(L(), "v");
    run("v:setColor(1, 0, 0, 1) v:setMusic('Song', 1.5, 2) v:setHorn('Beep') v:setHeadlight({brightness = 10})");
    EXPECT_EQ(results("v:saveToFile('car')"), "true") << log.dump();
    EXPECT_TRUE(std::filesystem::exists(game / "Saves/Vehicles/car.qvl"));
    EXPECT_EQ(results("select(2, loadVehicleFile('car', 2, 0, 20))"), "Loaded a vehicle with 11 bricks.");
    auto again = loop->data().vehicles->objects.back();
    ASSERT_NE(again, vehicle);
    // The file keeps basic bricks ahead of special ones, so the order may change.
    auto kept = [](Vehicle const& of) {
        std::vector<std::tuple<int, int, int, int, int>> list;
        for (auto const* bricks : {&of.bricks, &of.wheelBricks})
            for (auto const& brick : *bricks)
                list.emplace_back(brick.x, brick.y, brick.z, brick.type, brick.xExtent());
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(again->wheelBricks.size(), 4u);
    EXPECT_EQ(kept(*again), kept(*vehicle));
    lua::pushObject(L(), *loop->data().vehicles, again);
    lua_setglobal(L(), "w");
    EXPECT_EQ(results("w:getMusic()"), "Song,1.5000,2.0000");
    EXPECT_EQ(results("w:getHorn(), w:getHeadlight().brightness, w:getColor()"),
              "Beep,10.0000,0.0000,0.0000,0.0000,0.0000");

    // Without the headlight the steering brick keeps no light and no headlight flag.
    run("v:setHeadlight(nil)");
    bricks::Brick steering;
    auto read = saves::readQvlBricks(
        server::makeVehicleSaveFile(&loop->data(), *vehicle), &loop->data().brickTypes, &loop->data().printTypes,
        [&](bricks::Brick& brick) {
            if (brick.type == parts->typeOf[2])
                steering = brick;
        },
        nullptr);
    EXPECT_TRUE(read.complete);
    ASSERT_TRUE(steering.attachments());
    EXPECT_FALSE(steering.attachments()->hasLight);
    EXPECT_FALSE(steering.attachments()->vehicleHeadlight);
    EXPECT_EQ(steering.attachments()->brightness, bricks::BrickAttachments().brightness);
    EXPECT_EQ(steering.attachments()->musicSound, "Song");
    // The vehicle's own steering brick is not changed by saving.
    EXPECT_TRUE(vehicle->bricks[0].attachments()->vehicleHeadlight);
}

// Files from outside (made by the independent generator of the save fixtures): what each one
// gives, placed as a vehicle at (0, 0, 0).
TEST_F(VehicleFiles, FilesFromOutsideMeetTheReadingLimits) {
    auto fixture = [](char const* name) { return qvl::test::readFile(qvl::test::ourDataDir() / "saves" / name); };
    struct Case {
        char const* name;
        std::string bytes;
        bool loaded;
        std::string message;
        size_t wheels = 0;
    };
    std::vector<Case> const cases = {
        {"the car", fixture("vehicle_car.qvl"), true, "Loaded a vehicle with 11 bricks.", 4},
        {"10024 bricks pass the reading", fixture("vehicle_10024.qvl"), false, "A vehicle needs a steering wheel."},
        {"10025 bricks", fixture("vehicle_10025.qvl"), false, "That save has more bricks than a vehicle can."},
        {"only types the server lacks", fixture("vehicle_all_lacking.qvl"), false,
         "That save has no bricks this server can load."},
        {"three the server lacks among known ones", fixture("vehicle_three_lacking.qvl"), true,
         "Loaded a vehicle with 11 bricks. 3 bricks of types this server doesn't have were left out.", 4},
        {"no save", "this is plain text and no brick save", false, "That isn't a Quorvale save."},
        {"empty", "", false, "That isn't a Quorvale save."},
        // Cut inside the last wheel's record: the bricks before it still make a car.
        {"cut", fixture("vehicle_cut.qvl"), true, "Loaded a vehicle with 11 bricks.", 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        std::shared_ptr<Vehicle> vehicle;
        EXPECT_EQ(server::loadVehicleSave(&loop->data(), nullptr, c.bytes, {0, 0, 0}, true, message, &vehicle),
                  c.loaded);
        EXPECT_EQ(message, c.message);
        ASSERT_EQ(vehicle != nullptr, c.loaded);
        if (vehicle) {
            EXPECT_EQ(vehicle->wheelBricks.size(), c.wheels);
        }
    }
}

// The middle of the bottom of the bounds lands on the position, the halves rounding toward zero
// for negative sums too; bricks that meet planted ones stay out.
TEST_F(VehicleFiles, BricksArePlacedAroundTheBottomCentre) {
    struct Case {
        int fromX;
        glm::ivec3 at;
        glm::ivec3 expected;
    };
    // One brick 5 studs long along x from fromX: bounds fromX to fromX + 5.
    for (Case c : {Case{0, {10, 2, 7}, {10 - 2, 2, 7}}, Case{-5, {10, 2, 7}, {10 + 2 - 5, 2, 7}},
                   Case{3, {-20, 0, 0}, {-20 - 2, 0, 0}}}) {
        SCOPED_TRACE(c.fromX);
        loop->data().bricks->clear();
        std::string message;
        EXPECT_TRUE(server::loadVehicleSave(&loop->data(), nullptr, saveOf({parts->brick(c.fromX, 4, 3, 5, 1, 1)}),
                                            c.at, false, message, nullptr));
        EXPECT_EQ(message, "Loaded 1 bricks.");
        EXPECT_EQ(planted(), std::vector<glm::ivec3>{c.expected});
    }

    loop->data().bricks->clear();
    std::vector<bricks::Brick> sixteen;
    for (int index = 0; index < 16; index++)
        sixteen.push_back(parts->brick(index % 4, 0, index / 4, 1, 1, 1));
    std::string message;
    EXPECT_TRUE(server::loadVehicleSave(&loop->data(), nullptr, saveOf(sixteen), {0, 0, 0}, false, message, nullptr));
    EXPECT_EQ(message, "Loaded 16 bricks.");
    EXPECT_FALSE(server::loadVehicleSave(&loop->data(), nullptr, saveOf(sixteen), {0, 0, 0}, false, message, nullptr));
    EXPECT_EQ(message, "Loaded 0 bricks. 16 were in the way of other bricks.");

    loop->data().bricks->locked = true;
    EXPECT_FALSE(server::loadVehicleSave(&loop->data(), nullptr, saveOf(sixteen), {50, 0, 0}, false, message, nullptr));
    EXPECT_EQ(message, "Building is locked right now.");
    loop->data().bricks->locked = false;
}

TEST_F(VehicleFiles, ScriptCallsGiveTheirValuesAndMessages) {
    std::filesystem::create_directories(game / "Saves/Vehicles");
    std::string message;
    std::vector<bricks::Brick> one{parts->brick(0, 0, 0, 1, 1, 1)};
    qvl::test::writeFile(game / "Saves/Vehicles/one.qvl", saveOf(one));
    qvl::test::writeFile(game / "Saves/Vehicles/text.qvl", "no save");
    std::vector<Snippet> const snippets = {
        {"", "v:saveToFile('a/b')", "false", "Vehicle save names can't reach outside Saves/Vehicles"},
        {"", "v:saveToFile()", "", "Expected vehicle:saveToFile(fileName)"},
        {"", "v:saveToFile(1)", "", "Expected vehicle:saveToFile(fileName)"},
        {"", "loadVehicleFile('a/b', 0, 0, 0)", "",
         "Vehicle save names can't reach outside Saves/Vehicles: loadVehicleFile(fileName, x, y, z[, asBricks])"},
        {"", "loadVehicleFile('none', 0, 0, 0)", "nil,Couldn't open Saves/Vehicles/none.qvl"},
        {"", "loadVehicleFile('one', 0, 0)", "", "Expected loadVehicleFile(fileName, x, y, z[, asBricks])"},
        {"", "loadVehicleFile('one', 0, 0, 0, true, 1)", "", "Expected loadVehicleFile(fileName, x, y, z[, asBricks])"},
        {"", "loadVehicleFile('text', 0, 0, 0)", "nil,That isn't a Quorvale save."},
        {"", "loadVehicleFile('one', 1.7, 0.2, -2.5, true)", "true,Loaded 1 bricks."},
        {"", "loadVehicleFile('one', 0, 0, 0)", "nil,A vehicle needs a steering wheel."},
    };
    runSnippets(snippets, "", [&] {
        loop->data().vehicles->clear();
        loop->data().bricks->clear();
        auto vehicle = server::buildVehicle(&loop->data(), nullptr, car(), message, {});
        ASSERT_NE(vehicle, nullptr) << message;
        lua::pushObject(L(), *loop->data().vehicles, vehicle);
        lua_setglobal(L(), "v");
    });
    // The last two placements as bricks: floored, and held to a million studs.
    loop->data().bricks->clear();
    run("loadVehicleFile('one', 1.7, 0.2, -2.5, true)");
    EXPECT_EQ(planted(), std::vector<glm::ivec3>{glm::ivec3(1, 0, -3)});
    // Far out, the car is placed as a vehicle at a million studs, where the next tick removes it.
    ASSERT_EQ(results("v:saveToFile('car')"), "true");
    EXPECT_EQ(results("select(2, loadVehicleFile('car', 1e30, 0, -1e30))"), "Loaded a vehicle with 11 bricks.");
    auto far = loop->data().vehicles->objects.back();
    ASSERT_NE(far->getBody(), nullptr);
    EXPECT_NEAR(far->getBody()->getWorldTransform().getOrigin().x(), 1000000.0, 10.0);
    EXPECT_NEAR(far->getBody()->getWorldTransform().getOrigin().z(), -1000000.0, 10.0);
    log.clear();
    tick();
    EXPECT_EQ(loop->data().vehicles->find(far->getID()), nullptr);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Removed vehicle " + std::to_string(far->getID()) +
                                       " because it went more than 10000 studs from the middle of the world"});
}

// A write that fails half-way keeps the old file's bytes, leaves no temporary file and answers
// false with the path.
TEST_F(VehicleFiles, AFailedWriteKeepsTheOldFile) {
    std::string message;
    auto vehicle = server::buildVehicle(&loop->data(), nullptr, car(), message, {});
    ASSERT_NE(vehicle, nullptr) << message;
    lua::pushObject(L(), *loop->data().vehicles, vehicle);
    lua_setglobal(L(), "v");
    std::filesystem::create_directories(game / "Saves/Vehicles");
    std::string old(5, 'x');
    qvl::test::writeFile(game / "Saves/Vehicles/copy.qvl", old);
    log.clear();
    {
        qvl::test::FileSizeLimit limit(64);
        EXPECT_EQ(results("v:saveToFile('copy')"), "false");
    }
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Couldn't write Saves/Vehicles/copy.qvl"});
    EXPECT_EQ(qvl::test::readFile(game / "Saves/Vehicles/copy.qvl"), old);
    EXPECT_EQ(qvl::test::folderEntries(game / "Saves/Vehicles"), std::vector<std::string>{"copy.qvl"});
    EXPECT_EQ(results("v:saveToFile('copy')"), "true");
    EXPECT_GT(qvl::test::readFile(game / "Saves/Vehicles/copy.qvl").size(), 64u);
}

} // namespace
} // namespace qvl::lua::test

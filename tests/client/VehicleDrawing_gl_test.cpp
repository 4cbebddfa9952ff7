// A finished client vehicle drawn as its brick group under Xvfb: the group follows the drawn pose,
// and bricks knocked off by a packet 38 leave a smaller group in place of the old one.
#include <gtest/gtest.h>

#include <filesystem>

#include "ClientPacketFixture.h"
#include "graphics/Animation.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "render/InstancedBrickRenderer.h"
#include "simulation/DynamicType.h"
#include "support/Messages.h"
#include "support/RenderHarness.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

using Pixels = std::vector<unsigned char>;

constexpr uint32_t vehicleId = 5;

class VehicleDrawing : public ClientPacketFixture {
protected:
    // Where the pixels of `picture` differ from the empty scene: their count and centroid.
    struct Covered {
        int count = 0;
        glm::vec2 centroid{0.0f};
    };
    Covered covered(Pixels const& picture) const {
        Covered out;
        for (int y = 0; y < harness.height(); y++)
            for (int x = 0; x < harness.width(); x++) {
                glm::ivec4 difference = harness.pixel(picture, x, y) - harness.pixel(background, x, y);
                if (std::abs(difference.r) + std::abs(difference.g) + std::abs(difference.b) > 30) {
                    out.count++;
                    out.centroid += glm::vec2(x, y);
                }
            }
        if (out.count > 0)
            out.centroid /= static_cast<float>(out.count);
        return out;
    }
    // The frame's own list of group draws for the vehicle: its group with its brick transform.
    Pixels draw(vehicles::Vehicle const& vehicle, std::string const& suffix) {
        harness.scene->groupDraws = {{vehicle.brickGroup, vehicle.getBrickTransform()}};
        return harness.drawFrame(suffix);
    }

    // The vehicles' groups go while the renderer still exists.
    void TearDown() override {
        if (sim.vehicles)
            sim.vehicles->clear();
    }

    qvl::test::RenderHarness harness;
    Pixels background;
    // After the harness: goes before the context does, and after the vehicles' instances of it.
    std::unique_ptr<graphics::Model> model;
};

TEST_F(VehicleDrawing, TheBrickGroupFollowsTheDrawnPoseAndShrinksWhenBricksAreKnockedOff) {
    ASSERT_TRUE(harness.valid());
    harness.placeCamera({0, 24, 0}, {0.001f, -1, 0.001f});
    background = harness.drawFrame("_empty");

    // Twenty red bricks, five along x and four along z, finished as the client finishes a vehicle.
    auto vehicle = sim.vehicles->createWithID(vehicleId);
    for (int x = 0; x < 5; x++)
        for (int z = 0; z < 4; z++) {
            bricks::Brick brick;
            brick.x = x;
            brick.z = z;
            brick.height = 3;
            brick.color = {220, 30, 30, 255};
            vehicle->bricks.push_back(brick);
        }
    vehicle->brickCount = 20;
    vehicle->brickOffset = {-2.5f, -0.6f, -2.0f};
    vehicle->drawnPosition = {-4, 1, 0};
    vehicle->hasDrawnTransform = true;
    vehicle->finishClient(world, &harness.scene->types, harness.scene->renderer.get(), nullptr, {});
    int32_t firstGroup = vehicle->brickGroup;
    ASSERT_NE(firstGroup, -1);
    ASSERT_NE(vehicle->getBody(), nullptr);

    Pixels before = draw(*vehicle, "_before");
    Covered first = covered(before);
    ASSERT_GT(first.count, 100);
    glm::vec2 from = harness.project(vehicle->drawnPosition);
    EXPECT_NEAR(first.centroid.x, from.x, 2.0f);
    EXPECT_NEAR(first.centroid.y, from.y, 2.0f);

    // Five studs along x: the covered pixels move by the projected distance.
    vehicle->drawnPosition.x += 5;
    Pixels moved = draw(*vehicle, "_moved");
    Covered second = covered(moved);
    glm::vec2 shift = harness.project(vehicle->drawnPosition) - from;
    ASSERT_GT(glm::length(shift), 10.0f);
    EXPECT_NEAR(second.centroid.x - first.centroid.x, shift.x, 2.0f);
    EXPECT_NEAR(second.centroid.y - first.centroid.y, shift.y, 2.0f);
    EXPECT_NEAR(second.count, first.count, first.count / 10);

    // Packet 38 knocks off the ten bricks of x 0 and 1 and the first two of x 2.
    std::vector<uint16_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::string packet = qvl::test::message(ServerPacketId::vehicleBricksBroken) + u32(vehicleId) + u16(20) + u16(10) +
                         floats({vehicle->drawnPosition.x, 1, 0, 10});
    for (uint16_t index : ten)
        packet += u16(index);
    ASSERT_TRUE(apply(packet));
    EXPECT_EQ(vehicle->bricks.size(), 10u);
    ASSERT_NE(vehicle->brickGroup, -1);
    EXPECT_NE(vehicle->brickGroup, firstGroup);
    EXPECT_EQ(harness.scene->renderer->groups.count(firstGroup), 0u);
    Pixels after = draw(*vehicle, "_knocked");
    Covered third = covered(after);
    EXPECT_GT(third.count, 0);
    EXPECT_LT(third.count, second.count * 3 / 4);
    sim.vehicles->destroy(vehicle);
}

// A model vehicle (the cube as body and wheel model, with one animation slice from 0 to 1 as its
// steering animation): the drawn steering follows the widest steered wheel at four ranges a second
// and holds the animation at 0.5 - 0.5 c |c| / range; paint with alpha 0 leaves the models' own
// colours and with alpha 1 colours the paintable meshes of the body and of every wheel, no other.
TEST_F(VehicleDrawing, AModelVehicleSteersItsAnimationAndTakesItsPaint) {
    ASSERT_TRUE(harness.valid());
    std::filesystem::create_directory_symlink(qvl::test::sourceDir() / "game/Assets/cube",
                                              harness.folder / "Assets/cube");
    model = std::make_unique<graphics::Model>(simulation::DynamicType::cubeModelPath, harness.scene->textures,
                                              glm::vec3(1.0f));
    graphics::Model& cube = *model;
    ASSERT_TRUE(cube.loaded);
    ASSERT_GE(cube.meshes.size(), 2u);
    // Only the last mesh takes paint (as a mesh of a "blank" material would).
    cube.blankMeshes = {static_cast<uint32_t>(cube.meshes.size() - 1)};
    graphics::Animation turn;
    turn.start = 0;
    turn.end = 1;
    turn.name = "steer";
    turn.affectedNodes.assign(cube.nodes.size(), true);
    cube.addAnimation(turn, 0);
    auto type = std::make_shared<simulation::DynamicType>();
    type->typeID = 40;
    type->model = std::shared_ptr<graphics::Model>(&cube, [](graphics::Model*) {});
    std::vector<std::shared_ptr<simulation::DynamicType>> types{type};

    auto makeVehicle = [&](uint32_t id, float alpha) {
        auto vehicle = sim.vehicles->createWithID(id);
        vehicle->modelTypeId = 40;
        vehicle->wheels.resize(4);
        vehicle->paintColor = {0.2f, 0.4f, 0.6f, alpha};
        vehicle->hasDrawnTransform = true;
        vehicle->finishClient(world, &harness.scene->types, harness.scene->renderer.get(), &cube, types);
        return vehicle;
    };
    auto steered = makeVehicle(1, 0);
    ASSERT_NE(steered->bodyModel, nullptr);
    steered->steeringAnimationId = 0;
    steered->steeringAnimationAngle = 0.5f;
    steered->wheels[0].steerNow = 0.1f;
    steered->wheels[2].steerNow = 0.3f;
    steered->wheels[3].steerNow = -0.2f;
    auto held = [&] {
        for (auto const& playback : steered->bodyModel->playing)
            if (playback.animation && playback.animation->name == "steer")
                return playback.held ? playback.time : -1.0f;
        return -1.0f;
    };
    struct Step {
        float ms;
        float drawn;
    } const steps[] = {{0, 0}, {50, -0.1f}, {50, -0.2f}, {100, -0.3f}, {1000, -0.3f}};
    for (Step const& step : steps) {
        steered->updateSnapshot(step.ms);
        EXPECT_NEAR(steered->drawnSteering, step.drawn, 1e-5f) << step.ms;
    }
    EXPECT_NEAR(held(), 0.59f, 1e-5f);

    // Paint: none with alpha 0, with alpha 1 the paintable mesh of the body and of every wheel.
    auto painted = makeVehicle(2, 1);
    for (auto const* vehicle : {steered.get(), painted.get()}) {
        bool expected = vehicle == painted.get();
        std::vector<graphics::ModelInstance const*> instances{vehicle->bodyModel.get()};
        for (auto const& wheel : vehicle->wheels)
            instances.push_back(wheel.wheelInstance.get());
        for (auto const* instance : instances) {
            ASSERT_NE(instance, nullptr);
            for (int mesh = 0; mesh < static_cast<int>(instance->meshColors.size()); mesh++) {
                glm::vec4 colour;
                bool paintable = mesh + 1 == static_cast<int>(cube.meshes.size());
                EXPECT_EQ(instance->getMeshColor(mesh, colour), expected && paintable) << mesh;
                if (expected && paintable) {
                    EXPECT_EQ(colour, glm::vec4(0.2f, 0.4f, 0.6f, 1)) << mesh;
                }
            }
        }
    }
}

} // namespace
} // namespace qvl::client::test

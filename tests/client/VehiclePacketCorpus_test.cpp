// The vehicle packet fuzzer's seeds (and whatever it found) as a regression test: every file is
// applied to a fresh copy of the fuzzer's world, which keeps its vehicles' drawn poses and bodies
// finite and hands every packet to its applier.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/VehiclePacketWorld.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

bool finite(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(VehiclePacketCorpus, EveryFileLeavesFiniteVehicles) {
    // Relative paths opened from here on resolve against the game folder, until the guard goes at
    // the end of the test.
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    // Declared outside the inner block so that this reference to the physics world outlasts the
    // type, the audio and every world built on it.
    auto physics = std::make_shared<simulation::PhysicsWorld>();
    {
        auto type = std::make_shared<simulation::DynamicType>();
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        auto audio = std::make_shared<audio::AudioSystem>();
        test::LogCapture quiet;
        size_t files = 0;
        bool gathered = false;
        for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz/corpus/vehicle_packets")) {
            std::string name = entry.path().filename().string();
            std::string bytes = test::readFile(entry.path());
            // Type, audio and physics are shared by all files, while the world is new for each one
            // and gone before the next, so a file's result does not depend on directory order.
            fuzz::VehiclePacketWorld world(type, audio, physics);
            // The checks below would also hold for vehicles nothing had touched, so a file for
            // which apply returns 0 fails here.
            EXPECT_GT(world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), 0u) << name;
            for (auto const& vehicle : world.simulation.vehicles->objects) {
                EXPECT_TRUE(finite(vehicle->drawnPosition)) << name;
                // The bound is the announced count but at least 12: a count of 3 still allows 12
                // bricks, a count of 70 allows 70.
                EXPECT_LE(vehicle->bricks.size(), std::max<size_t>(vehicle->brickCount, 12)) << name;
                // A vehicle still waiting for bricks may have no body, which is no failure.
                if (btRigidBody* body = vehicle->getBody()) {
                    btVector3 origin = body->getWorldTransform().getOrigin();
                    EXPECT_TRUE(std::isfinite(origin.x()) && std::isfinite(origin.y()) && std::isfinite(origin.z()))
                        << name;
                }
            }
            // This seed must also reach a definite outcome: all 70 bricks gathered and a body
            // made. If the file is renamed or removed, `gathered` stays false and the check after
            // the loop fails.
            if (name == "bricks_gather") {
                auto vehicle = world.simulation.vehicles->find(0);
                ASSERT_TRUE(vehicle);
                gathered = vehicle->bricks.size() == 70 && vehicle->getBody();
            }
            files++;
        }
        EXPECT_GT(files, 0u);
        EXPECT_TRUE(gathered) << "the seed of two packets finishes vehicle 0";
    }
}

} // namespace
} // namespace qvl::client

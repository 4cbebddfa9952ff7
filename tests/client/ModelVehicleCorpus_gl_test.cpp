// The model vehicle fuzzer's seeds (and whatever it found) as a regression test under Xvfb: every
// file goes to a fresh client copy of the buggy with its model instance and to the fuzzer's
// headless server, which keep the copy in step with the server's records and its pose finite,
// the script stack level and every vehicle body finite.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/ModelVehicleInput.h"
#include "graphics/TextureManager.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

TEST(ModelVehicleCorpus, EveryFileLeavesTheCopyAndTheServerSound) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    test::LogCapture quiet;
    auto textures = std::make_shared<graphics::TextureManager>();
    std::shared_ptr<simulation::DynamicType> buggy;
    {
        test::ScopedCurrentPath cwd(test::sourceDir() / "game");
        buggy = fuzz::loadBuggyModel(textures);
    }
    ASSERT_NE(buggy, nullptr) << quiet.dump();
    ASSERT_EQ(buggy->model->getAnimationID("second"), 2);
    auto clientWorld = std::make_shared<simulation::PhysicsWorld>();
    {
        fuzz::ModelVehicleScriptWorld server;
        size_t files = 0, made = 0, read = 0;
        auto const corpus = test::sourceDir() / "fuzz/corpus/model_vehicles";
        for (auto const& entry : std::filesystem::directory_iterator(corpus)) {
            std::string name = entry.path().filename().string();
            std::string bytes = test::readFile(entry.path());
            fuzz::VehicleAnimationCopy copy(buggy, clientWorld);
            auto result =
                fuzz::feedModelVehicleInput(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), copy, server);
            EXPECT_GT(result.pieces, 0u) << name;
            EXPECT_TRUE(result.sound) << name;
            EXPECT_TRUE(server.server().data().vehicles->objects.empty()) << name;
            made += result.vehiclesMade;
            read += result.recordsRead;
            files++;
        }
        EXPECT_GT(files, 0u);
        EXPECT_GE(made, 3u) << "the seeds that make a buggy, a floating cube and a far one";
        EXPECT_GT(read, 0u);
    }
}

} // namespace
} // namespace qvl::client

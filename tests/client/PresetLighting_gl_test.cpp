// Every graphics preset lights the world alike: a white brick seen from above at noon is about
// the same colour at Low, Medium and High, whatever else each preset adds (sharper shadows,
// reflections, god rays), from the start and when picked while the game runs. Run under xvfb-run
// with LIBGL_ALWAYS_SOFTWARE=1.
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "render/Camera.h"
#include "simulation/PhysicsWorld.h"
#include "support/GlTestContext.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/SettingsMenu.h"

namespace qvl::client {
namespace {

int const width = 160, height = 120;

// The mean colour of the middle of the picture, where the brick is.
std::array<double, 3> middleColour(test::Screenshot const& shot) {
    std::array<double, 3> sum{};
    int count = 0;
    for (int y = height / 2 - 8; y < height / 2 + 8; y++)
        for (int x = width / 2 - 8; x < width / 2 + 8; x++) {
            test::Rgb p = shot.at(x, y);
            for (int c = 0; c < 3; c++)
                sum[c] += p[c];
            count++;
        }
    for (double& channel : sum)
        channel /= count;
    return sum;
}

std::vector<test::GameSetting> presetGameSettings(int preset) {
    std::vector<test::GameSetting> settings = {{"graphics/startresolutionx", width},
                                               {"graphics/startresolutiony", height}};
    for (auto const& [key, value] : ui::SettingsMenu::presetSettings(preset)) {
        // The tests' display takes no multisampling.
        if (key != "multisamplesamples")
            settings.push_back({"graphics/" + key, static_cast<int>(value)});
    }
    return settings;
}

// A white brick under the camera at noon, in a client started with `settings`.
class NoonBrick {
public:
    explicit NoonBrick(std::vector<test::GameSetting> const& settings) : game(test::ClientProfile::low, settings) {
        EXPECT_TRUE(game.started()) << log.dump();
        if (!game.started())
            return;
        ClientProgramData& data = game.programData();
        Simulation& world = game.world();
        world.buildRegistries();
        world.timeOfDay = 500.0;
        world.timeScale = 0.0f;
        data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
        world.bricks->setRenderer(data.brickRenderer.get());
        bricks::Brick brick;
        brick.id = 1;
        brick.width = brick.length = 16;
        brick.height = 3;
        brick.color = {255, 255, 255, 255};
        EXPECT_NE(world.bricks->addFromServer(brick), nullptr);
        world.camera->setPosition({0.5f, 10.0f, 0.5f});
        world.camera->setDirection(glm::normalize(glm::vec3(0.05f, -1.0f, 0.05f)));
        game.arguments().connectionStage = ConnectionStage::inGame;
    }

    // The brick's colour once the eyes have adapted; the picture is kept as NAME.png.
    std::array<double, 3> colour(std::string const& name) {
        if (!game.started())
            return {};
        game.runFrames(4, 16.0f);
        EXPECT_TRUE(game.runFramesUntilAdapted());
        test::Screenshot const shot = test::windowPicture(width, height);
        std::filesystem::path const kept =
            std::filesystem::path(QVL_BUILD_DIR) / "test-output" / "pictures" / (name + ".png");
        std::filesystem::create_directories(kept.parent_path());
        shot.writePng(kept);
        std::array<double, 3> c = middleColour(shot);
        std::cout << name << ": " << c[0] << ", " << c[1] << ", " << c[2] << "\n";
        return c;
    }

    // Picks a preset as the settings window does and saves it.
    void pickPreset(int preset) {
        std::map<std::string, PreferencePair*> graphics;
        for (auto const& [key, value] : ui::SettingsMenu::presetSettings(preset))
            if (key != "multisamplesamples")
                graphics[key] = game.settings()->getPreference("graphics/" + key);
        ui::SettingsMenu::applyPreset(graphics, preset);
        // As "Save Changes" does: the next frame applies the settings.
        game.programData().settingsMenu->settingsSaved = true;
    }

    test::LogCapture log;
    test::InProcessClient game;
};

void expectAlike(std::array<double, 3> const& colour, std::array<double, 3> const& low) {
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(colour[c], low[c], 12.0) << "channel " << c << " against Low";
}

TEST(PresetLighting, AWhiteBrickAtNoonIsTheSameColourAtEveryPreset) {
    std::array<double, 3> low{};
    for (int preset = 0; preset < 3; preset++) {
        SCOPED_TRACE("preset " + std::to_string(preset));
        NoonBrick scene(presetGameSettings(preset));
        std::array<double, 3> colour = scene.colour("white_brick_noon_preset_" + std::to_string(preset));
        if (preset == 0)
            low = colour;
        // Lit by the sun and the day's ambient light: bright, warm, and the same at every preset.
        EXPECT_GT(colour[0], 150.0);
        EXPECT_GT(colour[0], colour[2]);
        expectAlike(colour, low);
    }
}

// Picked in the settings window while the game runs, each preset lights the brick as it does
// from the start.
TEST(PresetLighting, APresetPickedInTheGameLightsAlike) {
    NoonBrick scene(presetGameSettings(0));
    std::array<double, 3> const low = scene.colour("white_brick_noon_picked_0");
    for (int preset : {1, 2, 0, 2, 1}) {
        SCOPED_TRACE("preset " + std::to_string(preset));
        scene.pickPreset(preset);
        expectAlike(scene.colour("white_brick_noon_picked_" + std::to_string(preset)), low);
    }
}

} // namespace
} // namespace qvl::client

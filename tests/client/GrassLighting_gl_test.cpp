// Grass sprites in the client's own frame, at midnight (also under a flashlight) and at noon,
// against the ground they grow on. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "client/LoopClient.h"
#include "render/Camera.h"
#include "render/GrassRenderer.h"
#include "render/TerrainRenderer.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "simulation/Terrain.h"
#include "support/GlTestContext.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace grass_lighting {

namespace fs = std::filesystem;

int const width = 320, height = 240;

// The mean colour of the ground's albedo image, 0 to 255.
glm::vec3 meanAlbedo(fs::path const& image) {
    int w = 0, h = 0, channels = 0;
    unsigned char* texels = stbi_load(image.c_str(), &w, &h, &channels, 3);
    EXPECT_TRUE(texels) << image;
    glm::dvec3 sum(0.0);
    for (int i = 0; texels && i < w * h; i++)
        sum += glm::dvec3(texels[i * 3], texels[i * 3 + 1], texels[i * 3 + 2]);
    stbi_image_free(texels);
    return glm::vec3(sum / double(std::max(w * h, 1)));
}

// A flat terrain named `name` in the ground's own material whose four grass sprites are solid
// upright blades of the ground's mean colour (their normal maps flat): grass lit as the ground
// is comes out about as bright as the ground around it.
std::string writeMeadow(std::string const& name, glm::vec3 colour) {
    fs::path folder = fs::path("Add-ons") / name;
    fs::create_directories(folder / "grass");
    int const side = 64;
    std::vector<unsigned char> blades(size_t(side) * side * 4, 0), flat(size_t(side) * side * 4, 0);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            unsigned char* p = &blades[(size_t(y) * side + x) * 4];
            if (x % 3 != 0 && y >= side / 8) {
                p[0] = static_cast<unsigned char>(colour.r);
                p[1] = static_cast<unsigned char>(colour.g);
                p[2] = static_cast<unsigned char>(colour.b);
                p[3] = 255;
            }
            unsigned char* n = &flat[(size_t(y) * side + x) * 4];
            n[0] = n[1] = 128;
            n[2] = n[3] = 255;
        }
    for (char const* sprite : simulation::Terrain::grassSpriteNames) {
        stbi_write_png((folder / "grass" / (std::string(sprite) + ".png")).c_str(), side, side, 4, blades.data(),
                       side * 4);
        stbi_write_png((folder / "grass" / (std::string(sprite) + "_normal.png")).c_str(), side, side, 4, flat.data(),
                       side * 4);
    }
    // Every height 0: a 16 x 16 heightmap of black.
    std::vector<unsigned char> heights(16 * 16, 0);
    stbi_write_png((folder / "h.png").c_str(), 16, 16, 1, heights.data(), 16);
    test::writeFile(folder / "terrain.txt", "heightmap h.png\nmaterial ../../Assets/ground/grass.txt\nspacing 8\n"
                                            "high 0\ntexturesize 16\ngrass 1\n");
    return (folder / "terrain.txt").string();
}

// The mean green of the pixels grass covers (those that differ from the picture without grass),
// and of the same pixels in the picture without grass, over the rows [top, bottom); with `only`,
// just the pixels where `only` says yes.
struct Brightness {
    double grass = 0.0, ground = 0.0;
    int grassPixels = 0;
};

Brightness compare(test::Screenshot const& withGrass, test::Screenshot const& bare, int top, int bottom,
                   std::function<bool(int, int)> const& only = nullptr) {
    Brightness out;
    for (int y = top; y < bottom; y++)
        for (int x = 0; x < width; x++) {
            if (only && !only(x, y))
                continue;
            test::Rgb a = withGrass.at(x, y), b = bare.at(x, y);
            int difference = 0;
            for (int c = 0; c < 3; c++)
                difference += std::abs(int(a[c]) - int(b[c]));
            if (difference > 6) {
                out.grass += a[1];
                out.ground += b[1];
                out.grassPixels++;
            }
        }
    out.ground /= std::max(out.grassPixels, 1);
    out.grass /= std::max(out.grassPixels, 1);
    return out;
}

// Grass is lit as the ground is, by the same sky, sun or moon, lamps and exposure, and its sprites
// keep their colour at every distance: blades of the ground's own colour come out as bright as the
// ground at midnight and at noon, in every band of the picture from the horizon down to the
// camera's feet, so that there is neither a glow at night nor a brighter disc round the camera.
// At midnight the player's flashlight (white, brightness 150, a cone of 80 degrees, held at the
// camera) lights the blades in its cone as it lights the ground between them, so that they
// neither stand dark against the lit ground nor show it glowing through their gaps. The default
// preset's sun and point shadows, reflection probes, water and sky quality are on; filtering stays
// trilinear for the software renderer's sake, and Xvfb gives the window no multisampling.
TEST(GrassLighting, GrassIsAsBrightAsTheGroundAtEveryDistanceAndUnderAFlashlight) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {{"graphics/startresolutionx", width},
                                                          {"graphics/startresolutiony", height},
                                                          {"graphics/spritedensity", 2},
                                                          {"graphics/shadowresolution", 2},
                                                          {"graphics/waterquality", 1},
                                                          {"graphics/reflectionprobes", 1},
                                                          {"graphics/pointshadows", 4},
                                                          {"graphics/skyquality", 1}});
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    glm::vec3 const colour = meanAlbedo(game.folder() / "Assets" / "ground" / "grassAlbedo.png");

    Simulation& world = game.world();
    world.buildRegistries();
    world.timeScale = 0.0f;
    world.terrainPath = writeMeadow("Meadow", colour);
    glm::vec3 const eye(60.0f, 1.8f, 60.0f);
    glm::vec3 const look = glm::normalize(glm::vec3(1.0f, -0.35f, 0.3f));
    world.camera->setPosition(eye);
    world.camera->setDirection(look);
    game.arguments().connectionStage = ConnectionStage::inGame;
    // Off until the midnight picture under it.
    glm::vec3 const hand = eye - glm::vec3(0.0f, 0.3f, 0.0f);
    auto flashlight = world.lights->createWithID(7, hand, glm::vec3(1.0f), 0.0f, 0.0f, 0.0f);
    flashlight->setConeAngle(80.0f);
    flashlight->setDirection(glm::normalize(glm::vec3(eye.x, 0.0f, eye.z) + look * 6.0f - hand));
    game.runFrames(2, 16.0f);
    ASSERT_TRUE(data.terrainRenderer && data.terrainRenderer->ready) << log.dump();
    ASSERT_TRUE(data.grassRenderer && data.grassRenderer->ready) << log.dump();
    fs::path const kept = fs::path(QVL_BUILD_DIR) / "test-output" / "pictures";
    fs::create_directories(kept);
    // The grass's own picture and the same view without grass.
    auto pictures = [&](std::string const& name) {
        data.grassRenderer->setDensity(0);
        game.runFrames(3, 16.0f);
        test::Screenshot bare = test::windowPicture(width, height);
        data.grassRenderer->setDensity(2);
        game.runFrames(3, 16.0f);
        test::Screenshot grown = test::windowPicture(width, height);
        bare.writePng(kept / ("grass_" + name + "_bare.png"));
        grown.writePng(kept / ("grass_" + name + ".png"));
        return std::pair{bare, grown};
    };
    int const horizon = height / 2 + 4;

    for (double timeOfDay : {908.0, 500.0}) {
        std::string const when = timeOfDay == 500.0 ? "noon" : "midnight";
        SCOPED_TRACE(when);
        world.timeOfDay = timeOfDay;
        game.runFrames(2, 16.0f);
        ASSERT_TRUE(game.runFramesUntilAdapted());
        auto const [bare, grown] = pictures(when);
        int const band = (height - horizon) / 4;
        Brightness const whole = compare(grown, bare, horizon, height);
        ASSERT_GT(whole.grassPixels, width * height / 20) << "the grass covers too little of the picture";
        for (int top = horizon; top + band <= height; top += band) {
            Brightness const b = compare(grown, bare, top, top + band);
            EXPECT_NEAR(b.grass, b.ground, b.ground * 0.2 + 2.0)
                << "rows " << top << " to " << top + band << ": grass green " << b.grass << " against the ground's "
                << b.ground << ", exposure " << data.eyeAdaptation.exposure;
        }

        if (timeOfDay != 908.0)
            continue;
        flashlight->setBrightness(150.0f);
        auto const [litBare, litGrown] = pictures("midnight_flashlight");
        flashlight->setBrightness(0.0f);
        // The flashlight's cone: where it brightens the bare ground well beyond the night.
        auto inCone = [&litBare = litBare, &bare = bare](int x, int y) {
            return litBare.at(x, y)[1] > bare.at(x, y)[1] + 40;
        };
        Brightness const lit = compare(litGrown, litBare, horizon, height, inCone);
        ASSERT_GT(lit.grassPixels, width * height / 40) << "the flashlight lights too little of the grass";
        EXPECT_NEAR(lit.grass, lit.ground, lit.ground * 0.2 + 2.0)
            << "under the flashlight: grass green " << lit.grass << " against the ground's " << lit.ground;
    }
    world.leave();
}

} // namespace grass_lighting
} // namespace qvl::client

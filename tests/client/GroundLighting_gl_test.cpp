// The ground at midnight and at noon under a flashlight, in a client started in this process,
// against the light worked out here from the textures the frame drew with. Run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include "client/LoopClient.h"
#include "graphics/Material.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "render/Camera.h"
#include "render/TerrainRenderer.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "simulation/Terrain.h"
#include "support/GlTestContext.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"

namespace qvl::client {
namespace {

int const width = 320, height = 240;

// One layer of the ground's PBR array as the GPU holds it, sampled bilinearly with repeat.
struct Layer {
    int size = 0;
    std::vector<unsigned char> texels; // rgb
    glm::vec3 at(glm::vec2 uv) const {
        auto texel = [&](int x, int y) {
            x = ((x % size) + size) % size;
            y = ((y % size) + size) % size;
            unsigned char const* p = &texels[(size_t(y) * size + x) * 3];
            return glm::vec3(p[0], p[1], p[2]) / 255.0f;
        };
        glm::vec2 p = uv * float(size) - 0.5f;
        glm::vec2 low = glm::floor(p), f = p - low;
        int x = int(low.x), y = int(low.y);
        return glm::mix(glm::mix(texel(x, y), texel(x + 1, y), f.x),
                        glm::mix(texel(x, y + 1), texel(x + 1, y + 1), f.x), f.y);
    }
};

Layer readLayer(graphics::Texture const& texture, int layer) {
    Layer out;
    GLint w = 0, h = 0, layers = 0;
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture.handle);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &layers);
    EXPECT_EQ(w, h);
    std::vector<unsigned char> all(size_t(w) * h * layers * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGB, GL_UNSIGNED_BYTE, all.data());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    out.size = w;
    auto first = all.begin() + std::ptrdiff_t(size_t(w) * h * 3 * layer);
    out.texels.assign(first, first + std::ptrdiff_t(size_t(w) * h * 3));
    return out;
}

struct Flashlight {
    char const* name;
    glm::vec3 position;
    glm::vec3 aim; // the ground point the cone is pointed at
};

// Straight above the camera, where the ground faces the light; low to one side, where the
// normal map turns some of the ground away from it; and in a player's hand, a metre above the
// ground, where it gives the ground many times the light that would make it white.
Flashlight const flashlights[] = {
    {"overhead", {0.3f, 10.0f, 0.3f}, {0.3f, 0.0f, 0.3f}},
    {"low", {9.0f, 6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
    {"held", {-0.2f, 1.0f, -0.3f}, {0.3f, 0.0f, 0.5f}},
};

// The brightest channel as the lit shaders show it: eased above a knee of 0.5 along a tail that
// nears but never reaches full brightness.
float shoulder(float x) {
    if (x <= 0.5f)
        return x;
    return 1.0f - 0.5f * std::pow(1.0f + (x - 0.5f) / 0.125f, -0.25f);
}

// A pixel drawn as `before` (0 to 255) without the lamp, with `added` (0 to 1) of lamp light: the
// brightest channel grows by what the shoulder leaves of the light, all three alike.
glm::vec3 withLamp(test::Rgb before, glm::vec3 added) {
    glm::vec3 scene = glm::vec3(before[0], before[1], before[2]) / 255.0f;
    glm::vec3 total = scene + added;
    float low = std::max({scene.r, scene.g, scene.b}), high = std::max({total.r, total.g, total.b});
    if (high <= low)
        return total * 255.0f;
    return total * ((low + shoulder(high) - shoulder(low)) / high) * 255.0f;
}

// A flat terrain at height 0 in the grass material, its texture repeating every 16 units as the
// flat ground's does.
std::shared_ptr<simulation::Terrain> flatTerrain() {
    auto terrain = std::make_shared<simulation::Terrain>();
    terrain->folderName = "Flat";
    terrain->width = terrain->depth = 16;
    terrain->heights.assign(16 * 16, 0.0f);
    terrain->textureSize = 16.0f;
    terrain->material = "Assets/ground/grass.txt";
    terrain->loaded = true;
    return terrain;
}

// Both ways the ground is drawn, the flat ground where no terrain is loaded and a terrain, with
// the flashlight at each place, at midnight and at noon: every sampled pixel is the unlit
// picture's plus the light's fall-off times its cone times the ground's albedo and normal-mapped
// Lambert term, eased by the shoulder, so that however close the flashlight is, the lit grass
// stays green: no pixel has two full channels. The lamp's light is not brightened for the night:
// the unlit picture is.
TEST(GroundLighting, TheFlashlitGroundFollowsTheLightsFallOffAndTheNormalMap) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low,
                               {{"graphics/startresolutionx", width}, {"graphics/startresolutiony", height}});
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    ASSERT_EQ(data.renderContext->width, width);

    Simulation& world = game.world();
    world.buildRegistries();
    world.timeScale = 0.0f;
    // Close above the ground, so that a texel of its 16-unit tile covers many pixels.
    world.camera->setPosition(glm::vec3(0.0f, 1.5f, 0.0f));
    world.camera->setDirection(glm::normalize(glm::vec3(0.1f, -1.0f, 0.15f)));
    game.arguments().connectionStage = ConnectionStage::inGame;
    // The player's flashlight: white, brightness 150, a cone of 80 degrees; off to begin with.
    auto light = world.lights->createWithID(7, glm::vec3(0.0f), glm::vec3(1.0f), 0.0f, 0.0f, 0.0f);
    light->setConeAngle(80.0f);

    for (auto [terrain, timeOfDay] : {std::pair{false, 0.0}, {true, 0.0}, {true, 500.0}, {false, 500.0}}) {
        std::string const place = std::string(terrain ? "terrain_" : "flat_") + (timeOfDay == 0.0 ? "" : "noon_");
        SCOPED_TRACE(place);
        world.timeOfDay = timeOfDay;
        if (!terrain)
            data.terrainRenderer.reset();
        if (terrain && !data.terrainRenderer) {
            data.terrainRenderer =
                std::make_unique<render::TerrainRenderer>(flatTerrain(), data.shaderManager, data.textureManager);
            ASSERT_TRUE(data.terrainRenderer->ready) << log.dump();
        }
        graphics::Material const* ground = terrain ? data.terrainRenderer->material.get() : data.grassMaterial.get();
        ASSERT_TRUE(ground && ground->valid && ground->texture);
        ASSERT_GE(ground->albedoLayer, 0);
        ASSERT_GE(ground->normalLayer, 0);
        Layer albedo = readLayer(*ground->texture, ground->albedoLayer);
        Layer normals = readLayer(*ground->texture, ground->normalLayer);

        light->setBrightness(0.0f);
        game.runFrames(4, 16.0f);
        ASSERT_TRUE(game.runFramesUntilAdapted());
        test::Screenshot unlit = test::windowPicture(width, height);
        graphics::CameraUniforms const& view = data.shaderManager->cameraUniforms;
        glm::mat4 const toWorld = glm::inverse(view.projection * view.view);

        light->setBrightness(150.0f);
        float const range = light->getRange();
        float const cone = light->getConeCosine();
        for (Flashlight const& flashlight : flashlights) {
            SCOPED_TRACE(flashlight.name);
            glm::vec3 const direction = glm::normalize(flashlight.aim - flashlight.position);
            light->setPosition(flashlight.position);
            light->setDirection(direction);
            game.runFrames(3, 16.0f);
            test::Screenshot lit = test::windowPicture(width, height);
            std::filesystem::path const kept = std::filesystem::path(QVL_BUILD_DIR) / "test-output" / "pictures" /
                                               ("ground_" + place + flashlight.name + ".png");
            std::filesystem::create_directories(kept.parent_path());
            lit.writePng(kept);

            int sampled = 0, wrong = 0, clipped = 0, facingButDark = 0;
            std::ostringstream first;
            for (int y = 40; y < height - 8; y += 3)
                for (int x = 8; x < width - 8; x += 3) {
                    // Where the pixel's ray meets the ground (y = 0).
                    glm::vec2 ndc((x + 0.5f) / width * 2.0f - 1.0f, 1.0f - (y + 0.5f) / height * 2.0f);
                    glm::vec4 nearPoint = toWorld * glm::vec4(ndc, -1.0f, 1.0f);
                    glm::vec4 farPoint = toWorld * glm::vec4(ndc, 1.0f, 1.0f);
                    glm::vec3 a = glm::vec3(nearPoint) / nearPoint.w, b = glm::vec3(farPoint) / farPoint.w;
                    ASSERT_LT(b.y, 0.0f) << "every sampled pixel sees the ground";
                    glm::vec3 point = a + (b - a) * (a.y / (a.y - b.y));
                    glm::vec2 uv(point.x / 16.0f, point.z / 16.0f);

                    // The ground's tangent frame: u along +x, v along +z, up the normal.
                    glm::vec3 mapped = normals.at(uv) * 2.0f - 1.0f;
                    glm::vec3 normal = glm::normalize(glm::vec3(mapped.x, mapped.z, mapped.y));
                    glm::vec3 toLight = flashlight.position - point;
                    float distance = glm::length(toLight);
                    glm::vec3 l = toLight / distance;
                    float facing = glm::dot(normal, l);
                    float fall = 1.0f / (1.0f + distance * distance) - 1.0f / (1.0f + range * range);
                    float t = glm::clamp((glm::dot(-l, direction) - cone) / ((1.0f - cone) * 0.25f), 0.0f, 1.0f);
                    float amount = 150.0f * std::max(facing, 0.0f) * fall * t * t * (3.0f - 2.0f * t);
                    glm::vec3 expected = withLamp(unlit.at(x, y), albedo.at(uv) * amount);

                    test::Rgb before = unlit.at(x, y), after = lit.at(x, y);
                    sampled++;
                    bool off = false;
                    for (int c = 0; c < 3; c++)
                        off = off || std::abs(float(after[c]) - std::min(255.0f, expected[c])) > 6.0f;
                    clipped += (after[0] == 255) + (after[1] == 255) + (after[2] == 255) >= 2;
                    if (facing > 0.3f && t >= 1.0f && after[1] <= before[1] + 2)
                        facingButDark++;
                    if (off && wrong++ == 0)
                        first << "first at pixel (" << x << ", " << y << "), ground (" << point.x << ", " << point.z
                              << "): drawn " << int(after[0]) << " " << int(after[1]) << " " << int(after[2])
                              << ", unlit " << int(before[0]) << " " << int(before[1]) << " " << int(before[2])
                              << ", expected " << expected.r << " " << expected.g << " " << expected.b;
                }
            ASSERT_GT(sampled, 5000);
            EXPECT_LE(wrong, sampled / 100) << wrong << " of " << sampled << " pixels off; " << first.str();
            EXPECT_LE(clipped, 3) << "pixels with two full channels";
            EXPECT_EQ(facingButDark, 0) << "unlit pixels whose ground faces the light";
        }
    }
    data.terrainRenderer.reset();
    world.leave();
}

} // namespace
} // namespace qvl::client

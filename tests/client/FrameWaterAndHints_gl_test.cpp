// What the frame does with the water around the camera, and the hint lines it shows for the
// building tools, in a client started in this process. Run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "client/LoopClient.h"
#include "graphics/Program.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "tools/PaintMenu.h"

namespace qvl::client {
namespace {

// The names of the zones that `count` frames opened.
std::vector<std::string> zonesOver(test::InProcessClient& game, int count) {
    // Whatever earlier frames recorded is dropped before the frames run, so the warm-up frames of
    // a test never count. The list has one entry for each recorded zone and keeps repeats: a name
    // is present if even one of the `count` frames opened it, and absent only if none did.
    render::GpuProfiler& profiler = *game.programData().gpuProfiler;
    profiler.setEnabled(false);
    profiler.zones.clear();
    game.runFrames(count, 16.0f);
    std::vector<std::string> names;
    // The names are copied out, so a result stays valid after the next call clears the profiler's
    // list.
    for (auto const& zone : profiler.zones)
        names.push_back(zone.name);
    return names;
}

bool has(std::vector<std::string> const& names, char const* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads the value stored in the program object, which outlives the draw that set it, so it can be
// asked for after the frame and without binding the program.
int uniformOf(graphics::Program const* program, char const* name) {
    // If the program has no active uniform of that name, the location is -1, the query fails and
    // leaves the value untouched. The caller then gets -1, which matches neither the 0 nor the 1
    // it compares with.
    GLint value = -1;
    glGetUniformiv(program->handle, glGetUniformLocation(program->handle, name), &value);
    return value;
}

// Paints a target's colour image magenta, so that a pass that draws into it shows.
void markTarget(test::InProcessClient& game, graphics::RenderTarget& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The bind above goes past the render context, so the context is selected again before the
    // next frame or check.
    game.programData().renderContext->select();
}

// Looks at the centre pixel alone, so a pass counts as having drawn only if it changed that spot,
// by a clear or by geometry.
bool stillMarked(test::InProcessClient& game, graphics::RenderTarget& target) {
    unsigned char pixel[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0); // targets keep none for reading
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(int(target.settings.width / 2), int(target.settings.height / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixel);
    // The read buffer is state of the framebuffer object itself, so it is put back while the
    // target is still bound for reading.
    glReadBuffer(GL_NONE);
    game.programData().renderContext->select();
    // Magenta cleared as 1, 0, 1 reads back as 255, 0, 255. Alpha is left out of the comparison.
    return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255;
}

// Above the water both water images are drawn and rain falls; below it the reflection image is
// left alone, the surface is told so, rain, snow and god rays stop and the post effect draws; with
// the water off no water pass runs at all.
TEST(FrameWater, AboveBelowAndWithoutWater) {
    test::LogCapture log;
    test::InProcessClient game(
        test::ClientProfile::low,
        {{"graphics/waterquality", 1}, {"graphics/watertessellation", false}, {"graphics/godrayquality", 2}});
    ASSERT_TRUE(game.started()) << log.dump();
    game.arguments().profile = true;
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    graphics::ShaderManager& shaders = *data.shaderManager;
    ASSERT_TRUE(data.waterReflectionTarget && data.waterRefractionTarget);
    ASSERT_TRUE(shaders.water && shaders.underwater);
    // The camera stays at height 50 throughout and only the water moves: level 10 lies 40 below
    // it, level 80 lies 30 above it.
    world.camera->position = glm::vec3(0.0f, 50.0f, 0.0f);
    // Rain is at full strength for the whole test, so a missing rain zone comes from the water and
    // not from dry weather.
    world.weatherKind = 1;
    world.weatherIntensity = 1.0f;
    world.waterEnabled = true;

    world.waterLevel = 10.0f;
    game.runFrames(2, 16.0f);
    // Marked after the warm-up frames, which draw into the target too; from here only the measured
    // frame can paint over the magenta.
    markTarget(game, *data.waterReflectionTarget);
    std::vector<std::string> above = zonesOver(game, 1);
    EXPECT_FALSE(stillMarked(game, *data.waterReflectionTarget));
    EXPECT_TRUE(has(above, "Water reflect/refract"));
    EXPECT_TRUE(has(above, "Water surface"));
    EXPECT_TRUE(has(above, "Rain and snow"));
    EXPECT_EQ(uniformOf(shaders.water, "useReflection"), 1);
    EXPECT_EQ(uniformOf(shaders.water, "useRefraction"), 1);
    EXPECT_EQ(uniformOf(shaders.water, "cameraUnderwater"), 0);

    world.waterLevel = 80.0f;
    // One frame passes at the new level before the marks are set, so the reflection drawn while
    // the camera was above the water cannot be mistaken for one drawn from below.
    game.runFrames(1, 16.0f);
    markTarget(game, *data.waterReflectionTarget);
    markTarget(game, *data.waterRefractionTarget);
    std::vector<std::string> below = zonesOver(game, 3);
    EXPECT_TRUE(stillMarked(game, *data.waterReflectionTarget)) << "no reflection image from below";
    EXPECT_FALSE(stillMarked(game, *data.waterRefractionTarget));
    EXPECT_TRUE(has(below, "Water reflect/refract"));
    EXPECT_TRUE(has(below, "Water surface"));
    EXPECT_FALSE(has(below, "Rain and snow"));
    EXPECT_FALSE(has(below, "God rays"));
    EXPECT_EQ(uniformOf(shaders.water, "useReflection"), 0);
    EXPECT_EQ(uniformOf(shaders.water, "useRefraction"), 1);
    EXPECT_EQ(uniformOf(shaders.water, "cameraUnderwater"), 1);
    EXPECT_EQ(uniformOf(shaders.underwater, "underwater"), 1);

    // The level stays at 80, above the camera, so the rain coming back and the water height of 0
    // below show that the switch outweighs the level.
    world.waterEnabled = false;
    // The refraction image was drawn in the part before and needs a fresh mark. No frame runs in
    // between, so even the first frame without water has to leave it alone.
    markTarget(game, *data.waterRefractionTarget);
    std::vector<std::string> without = zonesOver(game, 2);
    EXPECT_TRUE(stillMarked(game, *data.waterRefractionTarget));
    EXPECT_FALSE(has(without, "Water reflect/refract"));
    EXPECT_FALSE(has(without, "Water surface"));
    EXPECT_TRUE(has(without, "Rain and snow"));
    EXPECT_EQ(shaders.environmentUniforms.waterHeight, 0.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The hint lines come from the tools themselves: the ghost brick, the vehicle selection box, the
// vehicle ghost and the free camera, with the key names of the player's bindings.
TEST(FrameToolHints, TheToolsInUseNameTheirKeys) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    game.runFrames(1, 16.0f);
    // With no tool in use the list is empty. The checks below compare the whole list, so each tool
    // must add exactly one line and be put away before the next is tried.
    ASSERT_TRUE(game.members().toolHintLines.empty());
    // The table below reads `specials[0]` while it is being built, so an empty catalogue has to
    // end the test here.
    ASSERT_FALSE(data.brickTypes.specials.empty()) << "the shipped catalogue has special bricks";
    data.paintMenu->material = 0;

    tools::GhostBrick& ghost = data.ghostBrick;
    // Type 0 is a basic brick, named by its size: 2, 3, 4 gives "2x3x4". Type 1 is the first
    // special brick, `specials[0]`, so special types count from one; its line gives the catalogue
    // name and leaves out the resize key.
    struct Case {
        char const* what;
        uint8_t width, height, length;
        uint16_t type;
        std::string line;
    } const cases[] = {
        {"basic", 2, 3, 4, 0,
         "Ghost brick 2x3x4: IJKL move, . , up/down, U rotate, Left Shift resize, Left Alt super shift, Enter "
         "plant, / put away, Ctrl+Z undo"},
        {"special", 1, 1, 1, 1,
         "Ghost brick " + data.brickTypes.specials[0]->name +
             ": IJKL move, . , up/down, U rotate, Left Alt super shift, Enter plant, / put away, Ctrl+Z undo"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ghost.shown = true;
        ghost.brick.width = c.width;
        ghost.brick.height = c.height;
        ghost.brick.length = c.length;
        ghost.brick.type = c.type;
        game.runFrames(1, 16.0f);
        EXPECT_EQ(game.members().toolHintLines, std::vector<std::string>{c.line});
    }
    ghost.shown = false;

    data.selectionBox.state = 2;
    // The upper corner is exclusive: x gives 2 - (-2) = 4 and z gives 11 - 5 = 6 studs, y gives 4
    // - 1 = 3 plates. The three sizes differ, so swapped axes would show in the text.
    int32_t const lower[3] = {-2, 1, 5}, upper[3] = {2, 4, 11};
    std::copy(lower, lower + 3, data.selectionBox.lower);
    std::copy(upper, upper + 3, data.selectionBox.upper);
    game.runFrames(1, 16.0f);
    EXPECT_EQ(game.members().toolHintLines,
              std::vector<std::string>{"Vehicle selection 4x6 studs, 3 plates tall: drag its faces, Enter slices "
                                       "every brick touching it into a vehicle, Escape cancels"});
    data.selectionBox.switchOff();

    data.vehicleGhost.active = true;
    data.vehicleGhost.name = "Jeep";
    data.vehicleGhost.asVehicle = true;
    game.runFrames(1, 16.0f);
    EXPECT_EQ(game.members().toolHintLines,
              std::vector<std::string>{
                  "Placing Jeep as a vehicle: aim with the crosshair, left click places it, Escape cancels"});
    data.vehicleGhost.active = false;

    // The flag is set directly, without a key press or a request, because only the hint line is
    // checked here.
    game.members().freeCameraOn = true;
    game.runFrames(1, 16.0f);
    EXPECT_EQ(game.members().toolHintLines,
              std::vector<std::string>{"Free camera: the walking keys fly it, F8 drops your player here. Your player "
                                       "stays where you left it, and a yellow light shows everyone where the camera "
                                       "is"});
}

} // namespace
} // namespace qvl::client

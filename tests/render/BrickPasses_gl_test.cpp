// The brick renderer's camera and shadow passes: which chunks are drawn and in which order,
// what the ghost, loose bricks and groups hand to the shaders, the GL state every pass leaves,
// the shadow statistics and skip point, and the programs of the shipped shader list.
#include <filesystem>
#include <functional>
#include <optional>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "core/SettingManager.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "render/InstancedBrickRenderer.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using bricks::Brick;
using test::bufferFloats;
using test::RenderHarness;
using Chunk = InstancedBrickRenderer::Chunk;
using GroupDraw = InstancedBrickRenderer::GroupDraw;
namespace fs = std::filesystem;

// Reads the value back from the program object itself, so the program need not be current, but the
// location must be one of this program's own. The start value of -1 stays if GL refuses the query,
// and then fails the comparisons made with it.
float uniformFloat(graphics::Program const* program, int32_t location) {
    float value = -1;
    glGetUniformfv(program->handle, location, &value);
    return value;
}

glm::vec3 uniformVec3(graphics::Program const* program, int32_t location) {
    glm::vec3 value(-1);
    glGetUniformfv(program->handle, location, &value.x);
    return value;
}

// GL returns the sixteen floats column by column, the order glm stores them in, so one pointer to
// the first element is enough. The start value has -1 on its diagonal and can't be mistaken for
// the identity that the state test looks for.
glm::mat4 uniformMat4(graphics::Program const* program, int32_t location) {
    glm::mat4 value(-1);
    glGetUniformfv(program->handle, location, &value[0][0]);
    return value;
}

// The tests call the renderer's passes directly and not through a whole frame, so each has to do
// by hand what a frame would do first: settle the chunks, fill the camera block and make a program
// current. GoogleTest builds a new fixture, and with it a new harness, for every test.
class BrickPasses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.valid()); }
    InstancedBrickRenderer& renderer() { return *harness.scene->renderer; }
    std::shared_ptr<graphics::ShaderManager>& shaders() { return harness.scene->shaders; }
    // Bricks added through the harness reach the chunks' drawn data only when the dirty chunks are
    // rebuilt. One call may stop at its time budget, so this repeats until nothing is dirty; call
    // it after adding or clearing bricks and before looking at chunks.
    void settle() {
        while (!renderer().dirtyChunks.empty())
            renderer().rebuildDirty(1000.0f);
    }
    // Fills the camera block for a camera at `eye` looking along `direction`.
    void look(glm::vec3 const& eye, glm::vec3 const& direction) {
        harness.placeCamera(eye, direction);
        // Placing the camera alone is not enough: the passes read the camera from the shader
        // manager's uniforms, which this call fills.
        harness.scene->camera->render(shaders(), 0, nullptr);
    }
    // Returns the chunks in the order the renderer lists them, so that a test can compare both the
    // choice and the sorting.
    std::vector<Chunk const*> visible(bool translucent) {
        std::vector<Chunk const*> out;
        renderer().visibleChunks(shaders(), translucent, out);
        return out;
    }
    // Takes the position of a brick, not a chunk index. A position whose chunk does not exist
    // makes at() throw, so a wrong expectation can't add an empty entry to the map.
    Chunk const* chunkAt(int x, int y, int z) {
        return renderer().chunks.at(InstancedBrickRenderer::chunkKey(x, y, z));
    }

    RenderHarness harness;
};

TEST_F(BrickPasses, VisibleChunksCullAndSort) {
    harness.addBrick(0, 0, 100, 1, 1, 1, {255, 0, 0, 255});
    harness.addBrick(0, 0, 900, 1, 1, 1, {255, 0, 0, 255});
    harness.addBrick(0, 0, -100, 1, 1, 1, {255, 0, 0, 255}); // behind the camera
    settle();
    look({0.5f, 0.2f, 0.0f}, {0, 0, 1});
    // A draw distance of 0 means no limit: the chunk at z 900 is listed too, while the one behind
    // the camera still falls to the view test.
    renderer().drawDistance = 0;
    EXPECT_EQ(visible(false), (std::vector<Chunk const*>{chunkAt(0, 0, 100), chunkAt(0, 0, 900)}));
    EXPECT_TRUE(visible(true).empty()) << "no translucent data";
    // The eye at x 0.5, y 0.2 is level with the middle of a brick 1 wide and 0.4 high, so the
    // nearest point lies straight ahead and the distance is z alone: exactly 100 here, which still
    // counts as inside. Half a unit further back gives 100.5, and the chunk goes.
    renderer().drawDistance = 100;
    EXPECT_EQ(visible(false), (std::vector<Chunk const*>{chunkAt(0, 0, 100)})) << "touching the sphere";
    look({0.5f, 0.2f, -0.5f}, {0, 0, 1});
    EXPECT_TRUE(visible(false).empty()) << "100.5 units away";

    // The camera inside a chunk's box: first front to back, last back to front.
    renderer().drawDistance = 0;
    // The opaque brick at z 0 and the translucent one at (60, 60, 60) share a chunk, whose box
    // then reaches around the eye at (30, 10, 5). The last translucent brick lands at z 200, in
    // the farthest chunk with translucent data, so it must come first in back to front order.
    for (int z : {0, 70, 140}) {
        harness.addBrick(0, 0, z, 1, 1, 1, {0, 255, 0, 255});
        harness.addBrick(60, 60, z + 60, 1, 1, 1, {0, 255, 0, 100});
    }
    settle();
    look({30, 10, 5}, {0, 0, 1});
    std::vector<Chunk const*> opaque = visible(false), translucent = visible(true);
    ASSERT_GE(opaque.size(), 3u);
    EXPECT_EQ(opaque.front(), chunkAt(0, 0, 0));
    EXPECT_EQ(translucent.back(), chunkAt(0, 0, 0));
    EXPECT_EQ(translucent.front(), chunkAt(60, 60, 200));
}

TEST_F(BrickPasses, GhostLooseBricksAndGroups) {
    // From z -20 looking along +z, everything near the origin is in view, and a group moved to z
    // -1000 is behind the eye.
    look({0, 0, -20}, {0, 0, 1});
    graphics::Program* brick = shaders()->brick;
    brick->use();
    Brick ghost;
    ghost.width = 2;
    ghost.length = 4;
    ghost.height = 3;
    // The quarter turn swaps the two horizontal sizes of a box, so a 2 by 4 brick is handed over
    // as 4 by 2. That is how the checks below tell a turned box from an unturned mesh.
    ghost.angle = 1;
    struct Seen {
        float glow, alpha;
    };
    std::vector<Seen> seen;
    // The observer runs at each draw, the only moment the glow can be seen: the pass sets it back
    // to 0 before it returns. Float 9 of an instance is its alpha.
    renderer().drawObserver = [&] {
        seen.push_back({uniformFloat(brick, renderer().brickGlow), bufferFloats(renderer().singleInstanceBuffer)[9]});
    };
    // Strength is held to the range 0 to 1 and then blends glow from 0.1 to 0.45 and alpha from
    // 0.35 to 0.7. So -2 gives the same as 0, 5 gives the upper ends, and 0.5 gives 0.1 + 0.5 *
    // 0.35 = 0.275 and 0.35 + 0.5 * 0.35 = 0.525.
    for (auto [strength, glow, alpha] :
         {std::tuple{-2.0f, 0.1f, 0.35f}, {0.0f, 0.1f, 0.35f}, {5.0f, 0.45f, 0.7f}, {0.5f, 0.275f, 0.525f}}) {
        seen.clear();
        renderer().renderGhost(shaders(), ghost, strength);
        ASSERT_EQ(seen.size(), 3u) << "tops, bottoms, sides";
        EXPECT_NEAR(seen[0].glow, glow, 1e-6) << strength;
        EXPECT_NEAR(seen[0].alpha, alpha, 1e-6) << strength;
        // A glow left behind would light up the bricks drawn next with the same program.
        EXPECT_EQ(uniformFloat(brick, renderer().brickGlow), 0.0f);
    }

    // Loose bricks are drawn centred on their transform: boxes turned, special meshes unturned.
    std::vector<std::vector<float>> instances;
    // Copies the instance data at each draw, because a later draw may overwrite the buffer. With
    // no array buffer bound, the data is taken from the single instance buffer.
    renderer().drawObserver = [&] {
        GLint buffer = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        instances.push_back(bufferFloats(buffer ? static_cast<uint32_t>(buffer) : renderer().singleInstanceBuffer));
    };
    Brick special = ghost;
    special.type = 1;
    // Without a special mesh for type 1 the second brick would not test the mesh path at all, so
    // the test stops here.
    ASSERT_NE(renderer().specialType(special), nullptr);
    glm::mat4 moved = glm::translate(glm::mat4(1.0f), {1, 2, 3});
    renderer().renderLoose(shaders(), {{&ghost, moved, 0.5f}, {&special, moved, 0.25f}});
    ASSERT_GE(instances.size(), 4u);
    // The first three floats are the low corner and the next three the size. Being centred, the
    // corner is minus half the size: 4, 3, 2 gives -2, -1.5, -1. The translation by (1, 2, 3) does
    // not show here, since it is not part of the instance.
    EXPECT_EQ(std::vector<float>(instances[0].begin(), instances[0].begin() + 6),
              (std::vector<float>{-2, -1.5f, -1, 4, 3, 2}));
    EXPECT_EQ(instances[0][9], 0.5f);
    std::vector<float> const& last = instances.back();
    ASSERT_EQ(last.size(), 13u);
    // The mesh keeps its own 2 by 4 footprint, and its angle is sent as 0 although the brick's is
    // 1.
    EXPECT_EQ(std::vector<float>(last.begin(), last.begin() + 6), (std::vector<float>{-1, -1.5f, -2, 2, 3, 4}));
    EXPECT_EQ(last[9], 0.25f);
    EXPECT_EQ(last[11], 0.0f) << "angle 0";
    renderer().drawObserver = nullptr;

    // A group moved out of view is skipped though its own bounds are in view.
    Brick plain;
    int32_t group = renderer().addBrickGroup({plain});
    int64_t before = renderer().drawCalls;
    renderer().renderGroups(shaders(), {{group, glm::translate(glm::mat4(1.0f), {0, 0, -1000})}}, false);
    EXPECT_EQ(renderer().drawCalls, before);
    // Group 99 was never added and is passed over without a draw. The known group accounts for all
    // three calls: tops, bottoms and sides.
    renderer().renderGroups(shaders(), {{group, glm::mat4(1.0f)}, {99, glm::mat4(1.0f)}}, false);
    EXPECT_EQ(renderer().drawCalls, before + 3);
    renderer().renderGroups(shaders(), {{group, glm::mat4(1.0f)}}, true);
    EXPECT_EQ(renderer().drawCalls, before + 3) << "no translucent data";

    // Ghosts and loose bricks drawn with a low alpha do not count as transparent bricks; only what
    // the chunks hold does, and this brick is opaque.
    harness.addBrick(0, 0, 0, 2, 2, 3, {1, 2, 3, 255});
    settle();
    EXPECT_FALSE(renderer().hasTransparentBricks());
}

// Every pass leaves no vertex array bound, blending off, depth writes on, the brick transform
// at identity and no GL error.
TEST_F(BrickPasses, PassesLeaveTheStateClean) {
    // Both opaque and translucent colours are needed, or one of the camera passes would have
    // nothing to draw and the check on its draw calls would fail.
    harness.addBrick(0, 0, 0, 2, 2, 3, {255, 0, 0, 255});
    harness.addBrick(0, 3, 0, 2, 2, 3, {0, 0, 255, 100});
    harness.addBrick(4, 0, 0, 2, 2, 3, {0, 255, 0, 255}, 0, 0, 1);
    harness.addBrick(8, 0, 0, 2, 2, 3, {0, 255, 0, 90}, 0, 0, 2);
    settle();
    Brick loose;
    int32_t group = renderer().addBrickGroup({loose});
    // The turn makes the group's transform differ from the identity, so a pass that forgot to
    // reset the uniform would be caught.
    std::vector<GroupDraw> groups{{group, glm::rotate(glm::mat4(1.0f), 1.0f, {0, 1, 0})}};
    look({2, 4, -12}, glm::normalize(glm::vec3(0, -0.3f, 1)));
    // The light leans by 0.1 along z because a direction parallel to the up vector would leave
    // lookAt without a defined sideways axis.
    glm::mat4 lightMatrix = glm::ortho(-50.f, 50.f, -50.f, 50.f, -50.f, 50.f) *
                            glm::lookAt(glm::vec3(0), glm::vec3(0, -1, 0.1f), glm::vec3(0, 1, 0));
    // The location must belong to the program beside it, since the transform is read back from
    // that program after the pass.
    struct Pass {
        char const* name;
        graphics::Program* program;
        int32_t transformLocation;
        std::function<void()> run;
    };
    auto& r = renderer();
    auto& sm = shaders();
    Pass const passes[] = {
        {"opaque", sm->brick, r.brickBrickTransform, [&] { r.render(sm, false); }},
        {"translucent", sm->brick, r.brickBrickTransform, [&] { r.render(sm, true); }},
        {"depth", sm->brickDepth, r.depthBrickTransform, [&] { r.renderDepth(sm); }},
        {"groups", sm->brick, r.brickBrickTransform, [&] { r.renderGroups(sm, groups, false); }},
        {"ghost", sm->brick, r.brickBrickTransform, [&] { r.renderGhost(sm, loose, 0.5f); }},
        {"loose", sm->brick, r.brickBrickTransform,
         [&] {
             r.renderLoose(sm, {{&loose, glm::translate(glm::mat4(1.0f), {1, 1, 1}), 0.5f}});
         }},
        {"cascade", sm->brickShadowCascade, r.cascadeBrickTransform,
         [&] { r.renderShadowCascade(lightMatrix, true, true, false, &groups, glm::vec3(1, 2, 3), false); }},
        {"tint", sm->brickShadowTint, r.tintBrickTransform,
         [&] { r.renderShadowCascade(lightMatrix, false, true, true, &groups, std::nullopt, false); }},
    };
    // The passes run outside a frame here, so the target they draw into has to be bound by hand.
    harness.scene->target->use();
    for (Pass const& pass : passes) {
        SCOPED_TRACE(pass.name);
        pass.program->use();
        int64_t before = r.drawCalls;
        pass.run();
        // A pass that returned early would leave the state untouched and prove nothing, so each
        // one must have drawn something.
        EXPECT_GT(r.drawCalls, before);
        GLint vao = -1;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        EXPECT_EQ(vao, 0);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLboolean depthWrites = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        EXPECT_TRUE(depthWrites);
        EXPECT_EQ(uniformMat4(pass.program, pass.transformLocation), glm::mat4(1.0f));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Box faces turned away from the eye for every brick of a chunk are never handed over. The
// rasteriser would have culled them, so the picture is the same to the byte from every side,
// with the depth pre-pass, translucent bricks and turned bricks.
TEST_F(BrickPasses, FacesTurnedAwayAreLeftOutWithoutChangingThePicture) {
    // The groups of bricks step from x -70 to 50 and take each of the four angles once. Spread
    // over several chunks, they lie on different sides of an eye, so each chunk may have other
    // directions to leave out.
    for (int i = 0; i < 4; i++) {
        int x = -70 + 40 * i, z = -20 + 15 * i;
        harness.addBrick(x, 0, z, 4, 6, 3, {200, static_cast<uint8_t>(50 * i), 30, 255}, 0, i);
        harness.addBrick(x, 3, z, 2, 2, 9, {30, 200, static_cast<uint8_t>(50 * i), 255});
        harness.addBrick(x + 8, 0, z + 8, 3, 3, 6, {40, 60, 220, 120});
        harness.addBrick(x + 8, 6, z + 8, 3, 3, 3, {40, 60, 220, 120});
    }
    settle();
    ASSERT_GT(renderer().chunks.size(), 2u);
    harness.scene->depthPrePass = true;
    struct View {
        char const* name;
        glm::vec3 eye, target;
        bool fewerDraws; // a whole direction (tops or bottoms) is behind the eye everywhere
    };
    // The highest brick top is at 12 plates, or 4.8 units. Eyes at y 60 and 20 are above
    // everything and see no bottoms, and the eye at -15 sees no tops, so draws must drop. At y
    // 1.5, between the bricks' heights, both directions may be needed, and the count need only not
    // rise.
    View const views[] = {
        {"above", {-120, 60, -80}, {0, 2, 10}, true},
        {"below", {10, -15, -70}, {0, 2, 10}, true},
        {"among them", {-45, 1.5f, -60}, {-45, 1.5f, 40}, false},
        {"far side", {150, 20, 120}, {0, 0, 0}, true},
    };
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        // This switches only the renderer's own choice of faces. The rasteriser's culling stays as
        // it is in both pictures, which is why they can be compared byte for byte.
        renderer().faceCulling = false;
        std::vector<unsigned char> every = harness.drawFrame(std::string("_every_") + view.name);
        int64_t everyDraws = harness.scene->lastDrawCalls;
        renderer().faceCulling = true;
        std::vector<unsigned char> toward = harness.drawFrame(std::string("_toward_") + view.name);
        int64_t towardDraws = harness.scene->lastDrawCalls;
        ASSERT_EQ(every.size(), toward.size());
        size_t differing = 0, background = 0;
        for (size_t i = 0; i < every.size(); i++)
            differing += every[i] != toward[i];
        // Counts the pixels that share the first pixel's colour. If that were all of them, two
        // empty pictures would pass as equal.
        for (size_t i = 0; i < every.size(); i += 4)
            background += every[i] == every[0] && every[i + 1] == every[1] && every[i + 2] == every[2];
        EXPECT_EQ(differing, 0u);
        EXPECT_LT(background, every.size() / 4) << "the bricks are in the picture";
        if (view.fewerDraws)
            EXPECT_LT(towardDraws, everyDraws);
        else
            EXPECT_LE(towardDraws, everyDraws);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Faces are left out only where the rasteriser is known to cull them: back faces culled with
// counter-clockwise fronts, through an upright, unmirrored perspective camera.
TEST_F(BrickPasses, FacesAreLeftOutOnlyUnderBackFaceCullingAndAnUprightPerspective) {
    glm::vec3 eye(3, 4, -12);
    struct Case {
        char const* name;
        std::function<void()> change;
        bool culls;
    };
    // A reference to the uniforms that the renderer reads, so that a case can bend the projection
    // or the view without going through the camera.
    graphics::CameraUniforms& camera = shaders()->cameraUniforms;
    // An orthographic camera looks along parallel lines and has no single eye to judge a face
    // from, so it must give no eye at all.
    Case const cases[] = {
        {"usual", [] {}, true},
        {"culling off", [] { glDisable(GL_CULL_FACE); }, false},
        {"front faces culled", [] { glCullFace(GL_FRONT); }, false},
        {"clockwise fronts", [] { glFrontFace(GL_CW); }, false},
        {"turned off", [&] { renderer().faceCulling = false; }, false},
        {"orthographic", [&] { camera.projection = glm::ortho(-10.f, 10.f, -10.f, 10.f, 0.1f, 100.f); }, false},
        {"upside down",
         [&] {
             // Mirroring one axis reverses the winding of every triangle on screen, so the
             // rasteriser would cull the faces that point toward the eye.
             camera.projection = glm::scale(camera.projection, {1, -1, 1});
         },
         false},
        {"mirrored view",
         [&] {
             camera.view = glm::scale(glm::mat4(1.0f), {-1, 1, 1}) * camera.view;
         },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The camera is filled again and the GL state reset before each change, so no case
        // inherits the one before it. The change has to come last, or this would undo it.
        look(eye, glm::normalize(glm::vec3(0, -0.3f, 1)));
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        renderer().faceCulling = true;
        c.change();
        std::optional<glm::vec3> seen = renderer().cullingEye(shaders());
        ASSERT_EQ(seen.has_value(), c.culls);
        if (seen) {
            EXPECT_NEAR(seen->x, eye.x, 1e-4);
            EXPECT_NEAR(seen->y, eye.y, 1e-4);
            EXPECT_NEAR(seen->z, eye.z, 1e-4);
        }
    }
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    renderer().faceCulling = true;
}

// The counts of chunks drawn and looked at add up over calls. After the second cascade the drawn
// count is still 1 while the looked at count is 2, which shows that the second call dropped the
// chunk.
TEST_F(BrickPasses, ShadowCullingStatisticsAndSkipPoint) {
    // A light looking straight down from y = 10, its near plane there.
    glm::mat4 lightView = glm::lookAt(glm::vec3(0, 10, 0), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    glm::mat4 lightMatrix = glm::ortho(-50.f, 200.f, -50.f, 50.f, 0.f, 20.f) * lightView;
    harness.addBrick(0, 40, 0, 1, 1, 1, {255, 0, 0, 255}); // y 16 to 16.4: between the near plane and the sun
    settle();
    shaders()->brickShadowCascade->use();
    // A brick between the sun and the near plane can still throw its shadow into the view, so the
    // chunk is kept when the last argument is false.
    renderer().renderShadowCascade(lightMatrix, true, true, false, nullptr, std::nullopt, false);
    EXPECT_EQ(renderer().chunksDrawn, 1);
    renderer().renderShadowCascade(lightMatrix, true, true, false, nullptr, std::nullopt, true);
    EXPECT_EQ(renderer().chunksDrawn, 1) << "dropped with the near plane culled";
    EXPECT_EQ(renderer().chunksLookedAt, 2);

    harness.scene->holder->clear();
    settle();
    // Clears the totals of the two calls above, so that the numbers below belong to one cascade.
    renderer().chunksDrawn = renderer().chunksLookedAt = 0;
    // The bricks run from x -228 to 348. At 64 apart each falls into a chunk of its own, which
    // makes the counts below counts of bricks as well.
    for (int i = 0; i < 10; i++)
        harness.addBrick(i * 64 - 228, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    settle();
    ASSERT_EQ(renderer().chunkList.size(), 10u);
    // The light view's x runs along world -x: it sees world x from -200 to 30, the bricks at
    // -164, -100, -36 and 28.
    lightMatrix = glm::ortho(-30.f, 200.f, -50.f, 50.f, 0.f, 20.f) * lightView;
    renderer().renderShadowCascade(lightMatrix, true, true, false, nullptr, std::nullopt, false);
    EXPECT_EQ(renderer().chunksDrawn, 4);
    EXPECT_EQ(renderer().chunksLookedAt, 10);
    EXPECT_EQ(renderer().getShadowStats(), "4 chunks drawn of 10 looked at");

    // The skip point is carried into each group's space while it draws.
    Brick brick;
    int32_t group = renderer().addBrickGroup({brick});
    graphics::Program* cascade = shaders()->brickShadowCascade;
    // glUniform3f writes to the current program, which is still the cascade program made current
    // at the start of the test. The same point is passed to the pass below, which needs it to work
    // out each group's value and to put the original back.
    glUniform3f(renderer().cascadeSkipPoint, 10, 5, 10);
    std::vector<glm::vec3> seen;
    renderer().drawObserver = [&] { seen.push_back(uniformVec3(cascade, renderer().cascadeSkipPoint)); };
    std::vector<GroupDraw> groups{{group, glm::translate(glm::mat4(1.0f), {8, 0, 0})}};
    // With the store empty, the group's single draw is the only one the observer sees.
    harness.scene->holder->clear();
    settle();
    renderer().renderShadowCascade(lightMatrix, true, true, false, &groups, glm::vec3(10, 5, 10), false);
    renderer().drawObserver = nullptr;
    ASSERT_EQ(seen.size(), 1u);
    // The group is moved by +8 along x, so in its own space the point is (10 - 8, 5, 10). Once the
    // group is drawn, the uniform must hold the world point again.
    EXPECT_EQ(seen[0], glm::vec3(2, 5, 10));
    EXPECT_EQ(uniformVec3(cascade, renderer().cascadeSkipPoint), glm::vec3(10, 5, 10));
}

// Every program of the shipped shader list links without an error line, in contexts asked
// for as OpenGL 3.3 core and 4.5 core.
TEST(BrickPrograms, ShippedListLinksIn33And45) {
    for (auto [major, minor] : {std::pair{3, 3}, std::pair{4, 5}}) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        auto settings = test::glTestSettings();
        for (auto [path, value] :
             {std::pair{"graphics/openglmajor", major}, std::pair{"graphics/openglminor", minor}}) {
            // The number and its text are kept side by side in a preference, so both are changed,
            // and before the context is made from these settings.
            PreferencePair* preference = settings->getPreference(path);
            preference->intValue = value;
            preference->valueText = std::to_string(value);
        }
        test::GlTestContext gl(settings);
        ASSERT_TRUE(gl.valid());
        test::TempDir folder;
        fs::create_directories(folder / "Logs");
        // The list is opened by a path relative to the working directory, so the shipped shaders
        // are linked into a temporary folder that then becomes the current one.
        fs::create_directory_symlink(test::sourceDir() / "game/Shaders", folder / "Shaders");
        test::ScopedCurrentPath cwd(folder.path());
        test::LogCapture log;
        auto shaders = std::make_shared<graphics::ShaderManager>();
        // False is the result for a list read without trouble.
        EXPECT_FALSE(shaders->readShaderList("Shaders/shadersList.txt"));
        for (graphics::Program* program :
             {shaders->brick, shaders->brickDepth, shaders->brickShadowCascade, shaders->brickShadowTint})
            EXPECT_TRUE(program->compiled);
        // The flags above cover four programs; an error line in the log would reveal a failure in
        // any of the others.
        EXPECT_TRUE(log.errors().empty()) << log.dump();
    }
}

TEST(BrickPrograms, MissingBrickMaterialsAreLoggedOnceAndBricksStillDraw) {
    RenderHarness::Options options;
    options.brickAssets = false;
    // The capture has to exist before the harness, because the message is logged while the harness
    // is being set up.
    test::LogCapture log;
    RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    EXPECT_EQ(log.count("Could not load brick materials from Assets/brick/"), 1);
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    harness.placeCamera({2, 4, -6}, glm::normalize(glm::vec3(0, -0.5f, 1)));
    auto pixels = harness.drawFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The middle of the brick's top: half of 4 in x and z, and 3 plates of 0.4 for a height of
    // 1.2. Averaging a few pixels around it keeps a single odd pixel from deciding the result.
    glm::vec2 top = harness.project({2, 1.2f, 2});
    glm::vec4 centre = harness.mean(pixels, int(top.x) - 3, int(top.y) - 2, int(top.x) + 3, int(top.y) + 2);
    EXPECT_GT(centre.r, 100.0f) << "the brick is drawn in its own colour";
    EXPECT_LT(centre.g, 30.0f);
}

} // namespace
} // namespace qvl::render

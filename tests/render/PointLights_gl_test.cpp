// The point-light renderer's choices and bookkeeping: which lights are lit and shadowed, the
// uniform block it writes and uploads, the faces a light needs, when shadow faces are redrawn,
// the coronae, the shadow targets and the statistics line.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "render/PointLights.h"
#include "support/GlTestContext.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

// Runs PointLights against a live GL context and checks what it chose, stored and uploaded. A test
// offers lights to update, which picks the lit ones, hands out shadow slots, fills the uniform
// block in the shared ShaderManager and uploads the coronae. renderShadows then works on those
// slots and calls back for the faces to draw, and bindShadowMaps depends on whether the last
// update gave a light a slot. Tests that expect shadows therefore call setShadowSettings first,
// then update, then the later steps. Results are read from public fields, from the block in memory
// or from the GL buffers.
class PointLightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        shaders = std::make_shared<graphics::ShaderManager>();
        textures = std::make_shared<graphics::TextureManager>();
        lights = std::make_unique<PointLights>();
    }
    // The camera at the origin looking along +z with a wide view; every test light is in front.
    void update(std::vector<PointLightSource> const& offered, float limit = 1000.0f) {
        // The far plane at 2000 lies beyond the default limit of 1000, so in these tests it is the
        // distance limit, not the depth range of the view, that would drop a far light.
        glm::mat4 vp = glm::perspective(glm::radians(120.0f), 1.0f, 0.1f, 2000.0f) *
                       glm::lookAt(glm::vec3(0.0f), glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
        lights->update(offered, shaders, glm::vec3(0.0f), vp, limit);
    }
    // The block as uploaded to its buffer.
    std::vector<unsigned char> uploadedBlock() const {
        // Reads back what GL holds rather than the copy in memory, so a block that was changed but
        // not uploaded shows up as a failure.
        std::vector<unsigned char> bytes(sizeof(graphics::PointLightUniforms));
        glBindBuffer(GL_UNIFORM_BUFFER, shaders->pointLightBuffer);
        glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        return bytes;
    }
    // The slot travels as a float in w, with -1 for a light without a shadow. The loop stops at
    // lightCount because entries beyond it keep whatever an earlier frame wrote.
    std::vector<int> slotsOfLights() const {
        std::vector<int> slots;
        for (int i = 0; i < shaders->pointLightUniforms.lightCount; i++)
            slots.push_back(static_cast<int>(shaders->pointLightUniforms.colorShadowSlot[i].w));
        return slots;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the managers
    // and lights below are released while the context object still exists.
    test::GlTestContext gl;
    std::shared_ptr<graphics::ShaderManager> shaders;
    std::shared_ptr<graphics::TextureManager> textures;
    std::unique_ptr<PointLights> lights;
};

// Fields not set here keep the defaults of PointLightSource, which the tests count on: such a
// light is all-round and needs six shadow faces, and its colour times brightness is 1 in each
// channel.
PointLightSource lightAt(uint32_t id, float z, bool shadows = true, float range = 10.0f) {
    PointLightSource light;
    light.id = id;
    light.position = {0.0f, 0.0f, z};
    light.range = range;
    light.castsShadows = shadows;
    return light;
}

TEST_F(PointLightsTest, ChoosesLitLightsAndShadowSlots) {
    lights->setShadowSettings(8, 256, false, textures);

    // A light without range makes only a corona: not lit, no slot.
    PointLightSource coronaOnly = lightAt(1, 10.0f, true, 0.0f);
    coronaOnly.coronaWidth = 2.0f;
    update({coronaOnly});
    EXPECT_EQ(shaders->pointLightUniforms.lightCount, 0);
    EXPECT_EQ(lights->coronaCount, 1);
    EXPECT_EQ(lights->shadowSlots[0].used, false);

    // Nine lights wishing shadows, offered farthest first: the eight nearest get slots 0..7.
    std::vector<PointLightSource> nine;
    // Id 100 stands at z 50 and each later id 5 units nearer, down to id 108 at z 10. Sorted by
    // distance, 108 gets slot 0, 101 at z 45 gets slot 7, and 100 is left with -1.
    for (uint32_t i = 0; i < 9; i++)
        nine.push_back(lightAt(100 + i, 50.0f - 5.0f * static_cast<float>(i)));
    update(nine);
    EXPECT_EQ(lights->shadowedCount, 8);
    std::vector<int> slots = slotsOfLights(); // nearest first
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, -1}));
    EXPECT_EQ(lights->shadowSlots[0].lightId, 108);
    EXPECT_EQ(lights->shadowSlots[7].lightId, 101);

    // A nearer light joins: every light that keeps wishing keeps its slot by id; the farthest
    // (id 101) loses out and its slot 7 goes, freed and taken, to the newcomer.
    nine.push_back(lightAt(200, 1.0f));
    update(nine);
    // The newcomer is now the nearest light, yet 108 stays in slot 0. If slots followed the
    // distance order instead, all seven remaining lights would move up by one and their slots
    // would no longer match the maps already drawn.
    for (int k = 0; k < 7; k++)
        EXPECT_EQ(lights->shadowSlots[static_cast<size_t>(k)].lightId, 108 - k) << k;
    EXPECT_EQ(lights->shadowSlots[7].lightId, 200);

    // A light that is gone frees its slot in the same update.
    update({lightAt(105, 20.0f)});
    // Id 105 had slot 3 (108 - 3) and keeps it although it is now the only light and has moved
    // from z 25 to z 20: a slot is found by id, not by position or rank.
    EXPECT_EQ(lights->shadowSlots[3].lightId, 105);
    for (int k : {0, 1, 2, 4, 5, 6, 7})
        EXPECT_FALSE(lights->shadowSlots[static_cast<size_t>(k)].used) << k;
}

TEST_F(PointLightsTest, NoShadowSlotsLeavesEverySlotAlone) {
    lights->setShadowSettings(2, 256, false, textures);
    update({lightAt(7, 5.0f), lightAt(8, 6.0f)});
    ASSERT_EQ(lights->shadowSlots[1].lightId, 8);
    lights->shadowCount = 0; // as a count of 0 leaves the slots beyond it
    // Slot 5 lies outside the two slots that were set up, so this mark shows whether update
    // touches slots it does not manage.
    lights->shadowSlots[5].lightId = 42;
    lights->shadowSlots[5].used = true;
    update({lightAt(7, 5.0f), lightAt(9, 6.0f), lightAt(10, 7.0f)});
    EXPECT_EQ(slotsOfLights(), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(lights->shadowedCount, 0);
    EXPECT_EQ(lights->shadowSlots[0].lightId, 7);
    // Id 8 is no longer offered, but its slot is not released: with a count of 0 both freeing and
    // assigning are skipped.
    EXPECT_EQ(lights->shadowSlots[1].lightId, 8);
    EXPECT_EQ(lights->shadowSlots[5].lightId, 42);
}

// An id whose bits read as -1 (the free mark) still owns its slot and gets its shadow drawn.
TEST_F(PointLightsTest, LargestIdStillOwnsItsSlot) {
    lights->setShadowSettings(2, 256, false, textures);
    int faces = 0;
    auto none = [](glm::vec3 const&, float) { return false; };
    auto count = [&](glm::mat4 const&, glm::vec3 const&, bool) { faces++; };
    // The second round matters: the light must find the slot it already owns, although its id
    // looks like the mark of a free one, and must not be given another or lose it to id 3.
    for (int frame = 0; frame < 2; frame++) {
        update({lightAt(0xffffffffu, 5.0f), lightAt(3, 6.0f)});
        EXPECT_EQ(slotsOfLights(), (std::vector<int>{0, 1}));
    }
    // The tint callback may be empty here because the tint flag is false, so it is not called.
    lights->renderShadows(1, false, none, count, nullptr);
    EXPECT_EQ(faces, 12) << "both all-round lights draw six faces";
}

TEST_F(PointLightsTest, MaxLightsKeepsTheNearest) {
    std::vector<PointLightSource> many;
    // Id 39 is the nearest at z 61 and id 0 the farthest at z 100. With maxLights left at its
    // default 32 of the 40 are kept, and lowering it to 8 still keeps z 61 in entry 0.
    for (uint32_t i = 0; i < 40; i++)
        many.push_back(lightAt(i, 100.0f - static_cast<float>(i), false));
    update(many);
    EXPECT_EQ(shaders->pointLightUniforms.lightCount, 32);
    lights->maxLights = 8;
    update(many);
    ASSERT_EQ(shaders->pointLightUniforms.lightCount, 8);
    EXPECT_FLOAT_EQ(shaders->pointLightUniforms.positionRadius[0].z, 61.0f);
    // Beyond the distance limit (by more than the range) or behind the camera: not lit.
    update({lightAt(1, 50.0f, false, 5.0f), lightAt(2, -20.0f, false, 5.0f), lightAt(3, 30.0f, false, 5.0f)}, 40.0f);
    // The first light begins at 50 - 5 = 45, past the limit of 40. The second reaches only to z
    // -15, still behind the camera. Only the one at z 30 is left.
    ASSERT_EQ(shaders->pointLightUniforms.lightCount, 1);
    EXPECT_FLOAT_EQ(shaders->pointLightUniforms.positionRadius[0].z, 30.0f);
}

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing matters. T
// must be trivially copyable, and the caller must keep offset + sizeof(T) within the block, as
// nothing checks it.
template <typename T>
T valueAt(std::vector<unsigned char> const& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The offsets follow from a 16-byte head and three arrays of 32 vec4, 512 bytes each: positions at
// 16, colours at 528, cones at 1040, then matrices from 1552 at 64 bytes apiece, six per slot. The
// lit shaders read the same bytes, so a member moved or resized in the struct has to move there
// too.
TEST_F(PointLightsTest, BlockLayoutAsUploaded) {
    lights->setShadowSettings(2, 256, false, textures);
    // Sentinels in every entry, to see that entries at and beyond the count stay as they were.
    graphics::PointLightUniforms& block = shaders->pointLightUniforms;
    for (int i = 0; i < 32; i++) {
        block.positionRadius[i] = glm::vec4(-7.0f);
        block.colorShadowSlot[i] = glm::vec4(-7.0f);
        block.coneDirection[i] = glm::vec4(-7.0f);
    }
    for (glm::mat4& matrix : block.lightMatrices)
        matrix = glm::mat4(-7.0f);

    PointLightSource a = lightAt(1, 5.0f, true, 20.0f);
    a.position = {1.0f, 2.0f, 5.0f};
    a.color = {2.0f, 1.0f, 0.5f};
    a.brightness = 3.0f;
    a.direction = {0.0f, -1.0f, 0.0f};
    a.coneCosine = 0.5f;
    PointLightSource b = lightAt(2, 9.0f, true, 0.1f);
    b.position = {-1.0f, 0.0f, 9.0f};
    // Offered in the wrong order on purpose: a is about 5.5 units away and b about 9.1, so a must
    // still land in entry 0 and take slot 0.
    update({b, a});
    std::vector<unsigned char> bytes = uploadedBlock();

    EXPECT_EQ(valueAt<int32_t>(bytes, 0), 2);
    EXPECT_FLOAT_EQ(valueAt<float>(bytes, 4), 0.008f);
    EXPECT_EQ(valueAt<glm::vec4>(bytes, 16), glm::vec4(1.0f, 2.0f, 5.0f, 20.0f));
    EXPECT_EQ(valueAt<glm::vec4>(bytes, 16 + 16), glm::vec4(-1.0f, 0.0f, 9.0f, 0.1f));
    // Colour is stored already multiplied by brightness, (2, 1, 0.5) * 3 = (6, 3, 1.5), and w
    // holds slot 0.
    EXPECT_EQ(valueAt<glm::vec4>(bytes, 528), glm::vec4(6.0f, 3.0f, 1.5f, 0.0f));
    EXPECT_EQ(valueAt<glm::vec4>(bytes, 528 + 16), glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(valueAt<glm::vec4>(bytes, 1040), glm::vec4(0.0f, -1.0f, 0.0f, 0.5f));
    for (size_t i = 2; i < 32; i++) {
        EXPECT_EQ(valueAt<glm::vec4>(bytes, 16 + 16 * i), glm::vec4(-7.0f)) << i;
        EXPECT_EQ(valueAt<glm::vec4>(bytes, 528 + 16 * i), glm::vec4(-7.0f)) << i;
        EXPECT_EQ(valueAt<glm::vec4>(bytes, 1040 + 16 * i), glm::vec4(-7.0f)) << i;
    }
    // Matrix 12 is the first face of slot 2, since 6 * 2 + 0 = 12, so it must still hold the
    // sentinel.
    EXPECT_EQ(valueAt<glm::mat4>(bytes, 1552 + 64 * 12), glm::mat4(-7.0f)) << "slot 2 is not in use";

    // The order is +X -X +Y -Y +Z -Z, which is also the layer order within a slot. The two Y faces
    // take +Z as up, because an up vector parallel to the view direction would make the cross
    // product zero.
    struct Face {
        glm::vec3 forward, up;
    } const faces[6] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                        {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}}};
    // depthA is -(far + near) / (far - near) and depthB is -2 * far * near / (far - near), with
    // near 0.1. For a, far is its range of 20: -20.1 / 19.9 and -4 / 19.9. The range of b equals
    // near, which would divide by zero; its values of -3 and -0.4 belong to a far plane of 0.2.
    struct Slot {
        int k;
        glm::vec3 position;
        float depthA, depthB;
    } const slots[2] = {{0, a.position, -1.0100503f, -0.2010050f}, {1, b.position, -3.0f, -0.4f}};
    for (Slot const& slot : slots)
        for (int f = 0; f < 6; f++) {
            glm::mat4 m = valueAt<glm::mat4>(bytes, 1552 + 64 * static_cast<size_t>(6 * slot.k + f));
            // Projection x view: the view's rows scaled. Row 0 of the view is the right vector
            // (forward x up), row 1 the up, row 2 minus the forward.
            glm::vec3 right = glm::normalize(glm::cross(faces[f].forward, faces[f].up));
            // A view of exactly 90 degrees would have scale 1. This is 250 / 256, so each face
            // sees slightly more than its quarter turn and, at 256 texels, about 3 texels along
            // each edge overlap the neighbouring face.
            float const scale = 0.9765625f;
            for (int c = 0; c < 3; c++) {
                EXPECT_NEAR(m[c][0], scale * right[c], 1e-6f) << slot.k << " face " << f;
                EXPECT_NEAR(m[c][1], scale * faces[f].up[c], 1e-6f) << slot.k << " face " << f;
                EXPECT_NEAR(m[c][2], slot.depthA * -faces[f].forward[c], 1e-5f) << slot.k << " face " << f;
                EXPECT_NEAR(m[c][3], faces[f].forward[c], 1e-6f) << slot.k << " face " << f;
            }
            // The light's own position lands at the eye: x and y 0, w 0, z the depth term.
            glm::vec4 eye = m * glm::vec4(slot.position, 1.0f);
            EXPECT_NEAR(eye.x, 0.0f, 1e-5f);
            EXPECT_NEAR(eye.w, 0.0f, 1e-5f);
            EXPECT_NEAR(eye.z, slot.depthB, 1e-5f);
        }
}

TEST_F(PointLightsTest, FacesNeeded) {
    // About 56.5 degrees, from a face's axis to its corner with some margin. A downward cone of 30
    // degrees gives 86.5, short of the 90 to the side faces, so -Y alone is needed. One of 45
    // degrees gives 101.5 and brings in the four sides, but not +Y at 180.
    EXPECT_NEAR(PointLights::cornerAngle(256), 0.98645f, 1e-5f);
    glm::vec3 down(0, -1, 0);
    struct Case {
        char const* name;
        glm::vec3 direction;
        float coneCosine;
        std::array<bool, 6> needed; // +X -X +Y -Y +Z -Z
    } const cases[] = {
        {"down, 30 degrees", down, std::cos(glm::radians(30.0f)), {false, false, false, true, false, false}},
        {"down, 45 degrees", down, std::cos(glm::radians(45.0f)), {true, true, false, true, true, true}},
        {"all round", down, -2.0f, {true, true, true, true, true, true}},
        {"along +X, 10 degrees", {1, 0, 0}, std::cos(glm::radians(10.0f)), {true, false, false, false, false, false}},
    };
    lights->setShadowSettings(1, 256, false, textures);
    for (Case const& c : cases) {
        PointLightSource light = lightAt(1, 5.0f);
        light.direction = c.direction;
        light.coneCosine = c.coneCosine;
        // The light keeps id 1 and therefore slot 0 through all cases, so the faces must be worked
        // out anew even for a slot that is already held.
        update({light});
        for (int f = 0; f < 6; f++) {
            EXPECT_EQ(lights->shadowSlots[0].faceNeeded[static_cast<size_t>(f)], c.needed[static_cast<size_t>(f)])
                << c.name << " face " << f;
            EXPECT_EQ(PointLights::faceNeeded(f, c.direction, c.coneCosine, 256), c.needed[static_cast<size_t>(f)])
                << c.name << " face " << f;
        }
    }
}

// Records every face drawn by renderShadows.
struct Recorder {
    std::vector<std::pair<glm::mat4, bool>> depth;
    int tint = 0;
    bool moving = false;
    // The callbacks capture this, so the Recorder has to stay in place for as long as they are
    // used. The answer ignores position and range: moving counts for both lights alike.
    PointLights::MovingCasters casters() {
        return [this](glm::vec3 const&, float) { return moving; };
    }
    PointLights::DrawDepth drawDepth() {
        return [this](glm::mat4 const& m, glm::vec3 const&, bool t) { depth.push_back({m, t}); };
    }
    PointLights::DrawTint drawTint() {
        return [this](glm::mat4 const&, glm::vec3 const&) { tint++; };
    }
};

TEST_F(PointLightsTest, ShadowFacesRedrawnOnlyWhenSomethingChanged) {
    lights->setShadowSettings(2, 256, true, textures);
    PointLightSource spot = lightAt(1, 5.0f);
    spot.direction = {0, -1, 0};
    spot.coneCosine = std::cos(glm::radians(30.0f));
    PointLightSource round = lightAt(2, 8.0f);
    Recorder r;
    // Runs a whole frame in the order the renderer needs, lights chosen before shadows drawn, and
    // returns how many depth faces were drawn in this frame alone.
    auto frame = [&](uint32_t version, bool tint = false) {
        update({spot, round});
        r.depth.clear();
        r.tint = 0;
        lights->renderShadows(version, tint, r.casters(), r.drawDepth(), r.drawTint());
        return static_cast<int>(r.depth.size());
    };
    EXPECT_EQ(frame(1), 1 + 6) << "first draw: every needed face of every slot";
    // The spot is nearer than the round light, so it holds slot 0 and is drawn first; index 3 is
    // -Y.
    EXPECT_EQ(r.depth[0].first, lights->shadowSlots[0].faceMatrices[3]) << "the spot's -Y face";
    EXPECT_EQ(frame(1), 0) << "nothing changed";

    struct Change {
        char const* name;
        std::function<void()> apply;
        int faces;
    } const changes[] = {
        {"spot moved by 0.001", [&] { spot.position.x += 0.001f; }, 1},
        {"spot range", [&] { spot.range = 11.0f; }, 1},
        {"spot cone", [&] { spot.coneCosine = std::cos(glm::radians(29.0f)); }, 1},
        {"spot turned", [&] { spot.direction = glm::normalize(glm::vec3(0.01f, -1.0f, 0.0f)); }, 1},
        {"all-round light turned",
         [&] {
             round.direction = {1, 0, 0};
         },
         0},
        {"all-round light moved", [&] { round.position.y += 0.001f; }, 6},
    };
    // The changes add up from row to row. The first frame must notice the change, and the second
    // proves that the new state was remembered. Turning the all-round light draws nothing, as its
    // six faces cover all directions whichever way it points.
    for (Change const& change : changes) {
        change.apply();
        EXPECT_EQ(frame(1), change.faces) << change.name;
        EXPECT_EQ(frame(1), 0) << "after " << change.name;
    }
    EXPECT_EQ(frame(2), 7) << "a new scene version redraws all";

    r.moving = true;
    EXPECT_EQ(frame(2), 7);
    EXPECT_EQ(frame(2), 7) << "moving casters redraw every frame";
    r.moving = false;
    // The maps still show the casters where they last stood, so one more redraw is needed to
    // remove them before the faces can rest again.
    EXPECT_EQ(frame(2), 7) << "once more after they leave";
    EXPECT_EQ(frame(2), 0);

    EXPECT_EQ(frame(2, true), 7) << "the tint flag changed";
    EXPECT_EQ(r.tint, 7);
    EXPECT_TRUE(r.depth[0].second);
    EXPECT_EQ(frame(2, true), 0);
    // Switching tint off counts as a change as well: the depth faces are redrawn, while the tint
    // callback stays silent.
    EXPECT_EQ(frame(2, false), 7);
    EXPECT_EQ(r.tint, 0);
}

TEST_F(PointLightsTest, Coronae) {
    PointLightSource light = lightAt(1, 10.0f, false, 0.0f);
    light.coronaWidth = 2.0f;
    light.brightness = 20.0f;
    light.color = {2.0f, 1.0f, 0.5f};
    PointLights::CoronaInstance c = PointLights::corona(light, glm::vec3(0.0f));
    // The colour is divided by its largest component, 2, and that factor goes into the strength
    // instead: 2 * (1 - 1/e) = 1.2642411.
    EXPECT_EQ(c.color, glm::vec3(1.0f, 0.5f, 0.25f));
    EXPECT_NEAR(c.strength, 1.2642411f, 1e-6f);
    update({light});
    ASSERT_EQ(lights->coronaCount, 1);
    std::vector<float> uploaded = test::bufferFloats(lights->coronaBuffer);
    ASSERT_GE(uploaded.size(), 8u);
    // Eight floats per corona: position, width, the scaled colour, strength.
    EXPECT_EQ(std::vector<float>(uploaded.begin(), uploaded.begin() + 8),
              (std::vector<float>{0.0f, 0.0f, 10.0f, 2.0f, 1.0f, 0.5f, 0.25f, c.strength}));

    // A spot facing the camera at angle a from its axis, cone cosine 0.6: full down to
    // 0.6 + 0.4 / 4 = 0.7, smooth fade to the edge, none outside.
    light.color = {1, 1, 1};
    light.coneCosine = 0.6f;
    float full = (1.0f - std::exp(-1.0f)) * 1.0f;
    // The fade is a smoothstep over 0.6 to 0.7. At 0.625 a quarter of the way is done: 3 * 0.25^2
    // - 2 * 0.25^3 = 0.15625.
    struct Case {
        float cosine;
        float share;
    } const cases[] = {{1.0f, 1.0f}, {0.7f, 1.0f}, {0.65f, 0.5f}, {0.625f, 0.15625f}, {0.59f, 0.0f}, {-0.5f, 0.0f}};
    for (Case const& k : cases) {
        float sine = std::sqrt(1.0f - k.cosine * k.cosine);
        light.direction = {sine, 0.0f, -k.cosine}; // the camera is at the origin, the light at z 10
        EXPECT_NEAR(PointLights::corona(light, glm::vec3(0.0f)).strength, full * k.share, 1e-4f) << k.cosine;
    }

    // Nearer than one unit: no corona; 1,100 lights: 1,024 coronae.
    light.coneCosine = -2.0f;
    light.position = {0.0f, 0.0f, 0.9f};
    update({light});
    EXPECT_EQ(lights->coronaCount, 0);
    std::vector<PointLightSource> many(1100, lightAt(1, 10.0f, false, 0.0f));
    for (PointLightSource& each : many) {
        each.coronaWidth = 1.0f;
        each.brightness = 5.0f;
    }
    update(many);
    EXPECT_EQ(lights->coronaCount, 1024);
}

TEST_F(PointLightsTest, ShadowTargets) {
    lights->setShadowSettings(0, 256, false, textures);
    // Holding this pointer keeps the first target alive, so a rebuilt one could not reappear at
    // the same address and pass the comparison below.
    std::shared_ptr<graphics::RenderTarget> first = lights->shadowTarget;
    ASSERT_TRUE(first && lights->tintTarget);
    // A count of 0 still yields both targets, shrunk to one texel but with the six layers of a
    // single slot.
    EXPECT_EQ(first->settings.width, 1u);
    EXPECT_EQ(first->settings.layers, 6u);
    EXPECT_EQ(lights->tintTarget->settings.width, 1u);
    EXPECT_EQ(lights->tintTarget->settings.layers, 6u);
    lights->setShadowSettings(0, 256, false, textures);
    EXPECT_EQ(lights->shadowTarget, first) << "same values: built once";

    lights->setShadowSettings(3, 512, true, textures);
    graphics::RenderTarget const& depth = *lights->shadowTarget;
    graphics::RenderTarget const& tint = *lights->tintTarget;
    EXPECT_TRUE(depth.complete);
    EXPECT_TRUE(tint.complete);
    EXPECT_EQ(depth.settings.width, 512u);
    // Three slots of six faces. The tint target has the same layers at half the width, 512 / 2 =
    // 256.
    EXPECT_EQ(depth.settings.layers, 18u);
    EXPECT_EQ(depth.colorTexture, nullptr);
    EXPECT_NE(depth.depthTexture, nullptr);
    EXPECT_EQ(tint.settings.width, 256u);
    EXPECT_EQ(tint.settings.layers, 18u);
    EXPECT_NE(tint.colorTexture, nullptr);
    glBindTexture(GL_TEXTURE_2D_ARRAY, depth.depthTexture->handle);
    GLint layers = 0, width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &layers);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(layers, 18);
    EXPECT_EQ(width, 512);
}

// The maps are bound for the lit programs only while some light holds a slot: otherwise their
// units are emptied, also of what an earlier frame bound there.
TEST_F(PointLightsTest, ShadowMapsAreBoundOnlyWhileALightHoldsASlot) {
    lights->setShadowSettings(1, 256, true, textures);
    ASSERT_TRUE(lights->shadowTarget && lights->tintTarget && lights->tintTarget->colorTexture);
    graphics::TextureLocations const units[3] = {graphics::PointShadowArray, graphics::PointTintDepthArray,
                                                 graphics::PointTintColorArray};
    uint32_t const maps[3] = {lights->shadowTarget->depthTexture->handle, lights->tintTarget->depthTexture->handle,
                              lights->tintTarget->colorTexture->handle};
    // GL reports the binding of the active unit only, so each unit is selected in turn. The
    // handles come back in the order of units, matching maps.
    auto bound = [&] {
        std::vector<uint32_t> handles;
        for (graphics::TextureLocations unit : units) {
            glActiveTexture(GL_TEXTURE0 + unit);
            GLint handle = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &handle);
            handles.push_back(static_cast<uint32_t>(handle));
        }
        glActiveTexture(GL_TEXTURE0);
        return handles;
    };
    std::vector<uint32_t> const none = {0, 0, 0}, all(std::begin(maps), std::end(maps));

    // Binds from another unit; leaves unit 0 active.
    auto bindFromUnit5 = [&] {
        // Starting from unit 5 makes the check below meaningful, since unit 0 can then be active
        // only because bindShadowMaps selected it.
        glActiveTexture(GL_TEXTURE5);
        lights->bindShadowMaps();
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE0);
    };

    update({lightAt(1, 5.0f, true)});
    ASSERT_EQ(lights->shadowedCount, 1);
    bindFromUnit5();
    EXPECT_EQ(bound(), all);

    struct Case {
        char const* what;
        std::vector<PointLightSource> offered;
        int shadowCount;
    };
    Case const cases[] = {
        {"a light that casts no shadow", {lightAt(2, 5.0f, false)}, 1},
        {"no light at all", {}, 1},
        {"a shadow count of 0", {lightAt(1, 5.0f, true)}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Set directly rather than through setShadowSettings, so the targets are not rebuilt and
        // the handles in maps stay valid.
        lights->shadowCount = c.shadowCount;
        update(c.offered);
        ASSERT_EQ(lights->shadowedCount, 0);
        bindFromUnit5(); // the maps of the call before are still on their units
        EXPECT_EQ(bound(), none);
        // Binds the maps again so that the next case also starts with units that have something to
        // empty.
        lights->shadowCount = 1;
        update({lightAt(1, 5.0f, true)});
        bindFromUnit5();
        EXPECT_EQ(bound(), all);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PointLightsTest, Stats) {
    lights->setShadowSettings(1, 256, true, textures);
    update({lightAt(1, 5.0f), lightAt(2, 6.0f, false), lightAt(3, 7.0f, false)});
    Recorder r;
    lights->renderShadows(1, true, r.casters(), r.drawDepth(), r.drawTint());
    EXPECT_EQ(lights->getStats(), "3 lit, 1 shadowed, 6 shadow faces drawn tinted");
    // The face count belongs to the latest renderShadows call and does not add up, while the light
    // counts stand until the next update.
    lights->renderShadows(1, true, r.casters(), r.drawDepth(), r.drawTint());
    EXPECT_EQ(lights->getStats(), "3 lit, 1 shadowed, 0 shadow faces drawn tinted");
}

// Every lit program, not only the bricks', learns from the block whether the tint layers hold
// this frame's translucent casters; the flag follows the frame's shadow pass.
TEST_F(PointLightsTest, TheBlockSaysWhetherTheShadowsAreTinted) {
    auto tintedFlag = [&] {
        std::vector<unsigned char> bytes = uploadedBlock();
        // Starts at -1, which is neither of the two expected values.
        int32_t flag = -1;
        std::memcpy(&flag, bytes.data() + 8, sizeof flag);
        return flag;
    };
    lights->setShadowSettings(1, 256, true, textures);
    update({lightAt(1, 5.0f)});
    Recorder r;
    lights->renderShadows(1, true, r.casters(), r.drawDepth(), r.drawTint());
    EXPECT_EQ(tintedFlag(), 1);
    // update writes and uploads the block again, so it has to carry the flag along instead of
    // resetting it.
    update({lightAt(1, 5.0f)});
    EXPECT_EQ(tintedFlag(), 1) << "kept while the next frame's lights are chosen";
    lights->renderShadows(1, false, r.casters(), r.drawDepth(), r.drawTint());
    EXPECT_EQ(tintedFlag(), 0);
}

} // namespace
} // namespace qvl::render

// Reflection probes: placement from shiny spots (with the clock and query seams), the capture
// steps through the harness frame, the probe uniforms, occlusion queries and a picture of a
// Chrome brick mirroring a red wall. Pictures go to test-output/render/ of the build folder.
#include <cmath>
#include <cstring>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "render/ReflectionProbes.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using Spot = InstancedBrickRenderer::ShinySpot;

Spot spotAt(glm::vec3 const& low, glm::vec3 const& high, float shininess, int32_t corner = 0, int32_t cell = 1) {
    Spot spot;
    spot.boundsMin = low;
    spot.boundsMax = high;
    spot.shininess = shininess;
    spot.chunkKey = 7;
    spot.cellKey = cell;
    spot.gridCorner = {corner, 0, 0};
    return spot;
}

class ReflectionProbesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        probes = std::make_unique<ReflectionProbes>(harness.scene->shaders);
        probes->clock = [this] { return now; };
        probes->queryAvailable = [this](uint32_t) { return answer; };
        probes->queryResult = [this](uint32_t) { return seenByQuery ? 1u : 0u; };
        probes->setQuality(1);
        probes->setRefresh(2);
        fake.shinySpots.clear();
        harness.scene->renderer->chunkList.push_back({glm::vec3(-1e6f), glm::vec3(1e6f), &fake, 1.0f});
    }
    void TearDown() override {
        auto& list = harness.scene->renderer->chunkList;
        list.erase(std::remove_if(list.begin(), list.end(), [this](auto const& e) { return e.chunk == &fake; }),
                   list.end());
        probes.reset();
    }
    // The camera at `eye` looking along +z.
    void place(glm::vec3 const& eye = glm::vec3(0.0f)) {
        glm::mat4 vp = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 1000.0f) *
                       glm::lookAt(eye, eye + glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
        probes->place(*harness.scene->renderer, eye, vp);
    }
    ReflectionProbes::Scores score(size_t i) const { return probes->spotScores.at(i); }
    ReflectionProbes::SpotSight const& sight(Spot const& spot) {
        return probes->sights.at(ReflectionProbes::keyOf(spot));
    }
    // Marks every queried spot seen, as a query answered "some samples passed" would.
    void seeCandidates() {
        seenByQuery = true;
        probes->testVisibility();
    }

    test::RenderHarness harness;
    InstancedBrickRenderer::Chunk fake;
    std::unique_ptr<ReflectionProbes> probes;
    uint32_t now = 10000;
    bool answer = true;
    bool seenByQuery = false;
};

TEST_F(ReflectionProbesTest, ScoresAndSightings) {
    Spot far = spotAt({-0.5f, -0.5f, 10}, {0.5f, 0.5f, 11}, 11.2f);
    Spot near = spotAt({-0.5f, -0.5f, 2}, {0.5f, 0.5f, 3}, 11.2f, 1, 2);
    Spot touching = spotAt({-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 1.5f}, 1.0f, 2, 3);
    fake.shinySpots = {far, near, touching};
    place();
    // Not seen yet: hidden scores; the spot within 1 unit on screen is seen without a query.
    EXPECT_NEAR(score(0).hidden, 0.112f, 1e-6f);
    EXPECT_NEAR(score(1).hidden, 0.7f, 1e-6f);
    EXPECT_TRUE(sight(touching).seen);
    EXPECT_GT(score(2).visible, 0.0f);
    EXPECT_EQ(probes->candidates.size(), 2u) << "the two farther spots are queried";
    seeCandidates();
    place();
    EXPECT_NEAR(score(0).visible, 0.112f, 1e-6f);
    EXPECT_EQ(score(0).hidden, 0.0f);

    // Seen 499 ms ago still visible, 500 ms ago hidden (off screen, so no new sighting).
    uint32_t seenAt = now;
    now = seenAt + 499;
    place({0, 0, 50});
    EXPECT_GT(score(0).visible, 0.0f);
    now = seenAt + 500;
    place({0, 0, 50});
    EXPECT_EQ(score(0).visible, 0.0f);
    EXPECT_GT(score(0).hidden, 0.0f);

    // The cluster rebuilt with a new least corner (same chunk and cell, overlapping box) keeps
    // the sighting; one in another cell does not.
    Spot rebuilt = spotAt({-1.0f, -0.5f, 10}, {0.5f, 0.5f, 11}, 11.2f, -1);
    Spot elsewhere = spotAt({-1.0f, -0.5f, 10}, {0.5f, 0.5f, 11}, 11.2f, -1, 9);
    fake.shinySpots = {rebuilt, elsewhere};
    place({0, 0, 50});
    EXPECT_TRUE(sight(rebuilt).seen);
    EXPECT_EQ(sight(rebuilt).seenAtMs, seenAt);
    EXPECT_FALSE(sight(elsewhere).seen);
    EXPECT_EQ(probes->sights.size(), 2u) << "spots no longer listed are forgotten";
}

TEST_F(ReflectionProbesTest, TargetsAndTheCameraFollower) {
    // Hidden spots alone never take a slot: slot 0 follows the camera.
    Spot hidden = spotAt({-0.5f, -0.5f, -20}, {0.5f, 0.5f, -19}, 50.0f); // behind the camera
    fake.shinySpots = {hidden};
    place();
    EXPECT_TRUE(probes->slots[0].hasTarget);
    EXPECT_TRUE(probes->slots[0].target.followsCamera);
    EXPECT_EQ(probes->slots[0].target.position, glm::vec3(0.0f));
    EXPECT_FALSE(probes->slots[1].hasTarget);

    // A seen spot takes slot 0 (the follower's) and slot 1 becomes the follower.
    Spot a = spotAt({-1, 0, 10}, {1, 1, 12}, 10.0f);
    fake.shinySpots = {a};
    place();
    seeCandidates();
    place();
    ASSERT_TRUE(probes->slots[0].hasTarget);
    EXPECT_FALSE(probes->slots[0].target.followsCamera);
    EXPECT_EQ(probes->slots[0].target.position, glm::vec3(0, 0.5f, 11)) << "y clamped to min.y + 0.5";
    EXPECT_TRUE(probes->slots[1].target.followsCamera);

    // A second target away from the first takes the follower's slot.
    Spot b = spotAt({-40, 0, 40}, {-38, 1, 42}, 20.0f, 1, 2);
    fake.shinySpots = {a, b};
    place();
    seeCandidates();
    place();
    ASSERT_TRUE(probes->slots[1].hasTarget);
    EXPECT_FALSE(probes->slots[1].target.followsCamera);

    // With no shiny spot within 150 units every fixed target is let go and one slot follows the
    // camera, moving to it when it is more than 16 units away.
    fake.shinySpots = {};
    place();
    EXPECT_FALSE(probes->slots[1].hasTarget);
    EXPECT_TRUE(probes->slots[0].hasTarget && probes->slots[0].target.followsCamera);
    glm::vec3 start = probes->slots[0].target.position;
    place({10, 0, 10});
    EXPECT_EQ(probes->slots[0].target.position, start) << "14 units away: stays";
    // Its probe finished where it stood; the move (over 4 units) recaptures once it is idle.
    ReflectionProbes::Slot& follower = probes->slots[0];
    ReflectionProbes::Probe& current = follower.probes[static_cast<size_t>(follower.current)];
    current.ready = true;
    current.followsCamera = true;
    current.position = start;
    current.clusterMin = follower.target.clusterMin;
    current.clusterMax = follower.target.clusterMax;
    follower.step = -1;
    probes->setRefresh(0);
    probes->update(16.0f);
    EXPECT_EQ(follower.step, -1) << "nothing changed, and the capture is young";
    place({12, 0, 12});
    EXPECT_EQ(follower.target.position, glm::vec3(12, 0, 12));
    EXPECT_EQ(follower.target.clusterMin, glm::vec3(11.5f, -0.5f, 11.5f));
    probes->update(16.0f);
    EXPECT_EQ(follower.step, 0);
    EXPECT_EQ(follower.probes[static_cast<size_t>(1 - follower.current)].position, glm::vec3(12, 0, 12));
}

TEST_F(ReflectionProbesTest, DisplacingNeedsMoreThanOneAndAHalfTimes) {
    // Two fixed targets far apart, then a third target of 1.4 and 1.6 times the weaker one.
    Spot a = spotAt({-1, 0, 20}, {1, 1, 22}, 400.0f, 0, 1);
    Spot b = spotAt({-21, 0, 20}, {-19, 1, 22}, 100.0f, 1, 2);
    fake.shinySpots = {a, b};
    for (int i = 0; i < 2; i++) {
        place();
        seeCandidates();
    }
    place();
    ASSERT_FALSE(probes->slots[0].target.followsCamera);
    ASSERT_FALSE(probes->slots[1].target.followsCamera);
    size_t weak = probes->slots[0].target.visibleScore < probes->slots[1].target.visibleScore ? 0 : 1;
    float weakScore = probes->slots[weak].target.visibleScore;
    glm::vec3 kept = probes->slots[weak].target.position;
    // c mirrors b across x = 0, as far from the camera (d^2 = 19^2 + 20^2 to the nearest point).
    for (float factor : {1.4f, 1.6f}) {
        float d2 = 19.0f * 19.0f + 20.0f * 20.0f;
        Spot c = spotAt({19, 0, 20}, {21, 1, 22}, factor * weakScore * d2, 2, 3);
        fake.shinySpots = {a, b, c};
        place();
        seeCandidates();
        place();
        if (factor < 1.5f)
            EXPECT_EQ(probes->slots[weak].target.position, kept) << factor;
        else
            EXPECT_EQ(probes->slots[weak].target.position, glm::vec3(20, 0.5f, 21)) << factor;
    }
}

TEST_F(ReflectionProbesTest, QualityDescribeAndUniformsWhenOff) {
    uint32_t cube = probes->slots[0].probes[0].filteredCube;
    ASSERT_NE(cube, 0u);
    probes->setQuality(1);
    EXPECT_EQ(probes->slots[0].probes[0].filteredCube, cube) << "created once";
    EXPECT_EQ(probes->resolution, 128);

    ReflectionProbes::Description two = probes->describe(2);
    EXPECT_EQ(two.step, -1);
    EXPECT_FALSE(two.active);
    EXPECT_EQ(two.stepCount, 0);
    probes->setQuality(0);
    EXPECT_EQ(probes->slots[0].probes[0].filteredCube, 0u);
    probes->setQuality(0);
    EXPECT_EQ(probes->resolution, 0);
    ReflectionProbes::Description off = probes->describe(0);
    EXPECT_EQ(off.step, -1);
    EXPECT_EQ(off.position, glm::vec3(0.0f));

    // Off: every weight uploaded is 0, whatever a slot held before.
    probes->slots[0].weight = 1.0f;
    probes->slots[0].probes[0].ready = true;
    graphics::Program* brick = harness.scene->shaders->brick;
    probes->passUniforms(brick, glm::vec3(0.0f));
    GLint location = brick->getUniformLocation("ProbePlace");
    ASSERT_GE(location, 0);
    for (int i = 0; i < 4; i++) {
        float place[4] = {-1, -1, -1, -1};
        glGetUniformfv(brick->handle, location + i, place);
        EXPECT_EQ(place[3], 0.0f) << i;
    }
}

TEST_F(ReflectionProbesTest, PassUniformsForBricksAndModels) {
    // A ready fixed probe in slot 0 and a ready follower in slot 1, full weights.
    ReflectionProbes::Slot& first = probes->slots[0];
    first.weight = 1.0f;
    first.probes[0] = {0, 0, {0, 1, 10}, {-20, -1, -10}, {20, 21, 30}, {-2, 0, 8}, {2, 2, 12}, true, false};
    ReflectionProbes::Slot& second = probes->slots[1];
    second.weight = 0.5f;
    second.probes[0] = {0,    0,   {5, 1, 0}, {-45, -49, -50}, {55, 51, 50}, {4.5f, 0.5f, -0.5f}, {5.5f, 1.5f, 0.5f},
                        true, true};
    // NaNs for a uniform the program does not use (the location + i of a missing one could name
    // a matrix, too large to read into four floats).
    auto read = [](graphics::Program* program, char const* name, int i, int n) {
        std::vector<float> values(16, NAN);
        GLint location = program->getUniformLocation(name);
        if (location >= 0)
            glGetUniformfv(program->handle, location + i, values.data());
        values.resize(static_cast<size_t>(n));
        return values;
    };
    graphics::Program* brick = harness.scene->shaders->brick;
    glm::vec3 viewer(0, -3, 10); // below slot 0's cluster
    probes->passUniforms(brick, viewer);
    EXPECT_EQ(read(brick, "ProbePlace", 0, 4), (std::vector<float>{0, 1, 10, 1}));
    EXPECT_EQ(read(brick, "ProbePlace", 1, 4)[3], 0.0f);
    EXPECT_EQ(read(brick, "ProbePlace", 2, 4), (std::vector<float>{5, 1, 0, 0.5f}));
    EXPECT_EQ(read(brick, "ProbeBoxMin", 0, 3), (std::vector<float>{-20, -4, -10})) << "viewer - 1 on y";
    EXPECT_EQ(read(brick, "ProbeBoxMax", 0, 3), (std::vector<float>{20, 21, 30}));
    EXPECT_EQ(read(brick, "ProbeBoxMin", 2, 3), (std::vector<float>{-45, -49, -50})) << "a follower's box stays";
    EXPECT_EQ(read(brick, "ProbeClusterMax", 0, 3), (std::vector<float>{2, 2, 12}));
    EXPECT_EQ(read(brick, "ProbeLevels", 0, 1)[0], 5.0f);
    GLint every = -1;
    glGetUniformiv(brick->handle, brick->getUniformLocation("probeEveryMaterial"), &every);
    EXPECT_EQ(every, 0);

    // The model program itself: it takes every probe uniform, and gets one slot only, the nearer
    // one, with boxes of 10000 around its positions.
    graphics::Program& model = *harness.scene->shaders->model;
    ASSERT_TRUE(model.compiled);
    for (char const* name : {"ProbePlace", "ProbeBoxMin", "ProbeBoxMax", "ProbeClusterMin", "ProbeClusterMax",
                             "ProbeLevels", "probeEveryMaterial"})
        EXPECT_GE(model.getUniformLocation(name), 0) << "the model program uses " << name;
    probes->passUniforms(&model, glm::vec3(5, 1, 1)); // nearer slot 1's probe
    EXPECT_EQ(read(&model, "ProbePlace", 0, 4)[3], 0.0f);
    EXPECT_EQ(read(&model, "ProbePlace", 2, 4), (std::vector<float>{5, 1, 0, 0.5f}));
    EXPECT_EQ(read(&model, "ProbeBoxMin", 2, 3), (std::vector<float>{-9995, -9999, -10000}));
    EXPECT_EQ(read(&model, "ProbeClusterMax", 2, 3), (std::vector<float>{10005, 10001, 10000}));
    EXPECT_EQ(read(&model, "ProbeLevels", 0, 1)[0], 5.0f);
    every = -1;
    glGetUniformiv(model.handle, model.getUniformLocation("probeEveryMaterial"), &every);
    EXPECT_EQ(every, 1);
    probes->passUniforms(&model, glm::vec3(0, 1, 9)); // nearer slot 0's probe
    EXPECT_EQ(read(&model, "ProbePlace", 0, 4)[3], 1.0f);
    EXPECT_EQ(read(&model, "ProbePlace", 2, 4)[3], 0.0f);
}

TEST_F(ReflectionProbesTest, HeldBackQueriesPileUpToFive) {
    Spot far = spotAt({-0.5f, -0.5f, 10}, {0.5f, 0.5f, 11}, 5.0f);
    Spot gone = spotAt({3, -0.5f, 10}, {4, 0.5f, 11}, 5.0f, 1, 2);
    fake.shinySpots = {far, gone};
    answer = false;
    seenByQuery = true;
    for (int frame = 1; frame <= 5; frame++) {
        place();
        probes->testVisibility();
        EXPECT_EQ(probes->pendingQueries.size(), static_cast<size_t>(frame));
    }
    EXPECT_FALSE(sight(far).seen);
    fake.shinySpots = {far}; // `gone` is erased before its results come
    place();
    EXPECT_EQ(probes->pendingQueries.size(), 4u) << "with five pending the oldest is read at once";
    EXPECT_TRUE(sight(far).seen);
    EXPECT_EQ(probes->sights.count(ReflectionProbes::keyOf(gone)), 0u);
    probes->testVisibility();
    int64_t generated = probes->queriesGenerated;
    for (int frame = 0; frame < 6; frame++) {
        place();
        probes->testVisibility();
        EXPECT_EQ(probes->pendingQueries.size(), 5u);
    }
    EXPECT_EQ(probes->queriesGenerated, generated) << "query objects are reused";
    answer = true;
    place();
    EXPECT_TRUE(probes->pendingQueries.empty());
}

// Through the harness frame: the real queries against the frame's depth, and the capture steps.
class ReflectionProbeFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        harness.scene->probeQuality = 1;
        harness.scene->timeOfDay = 500;
    }
    test::RenderHarness harness;
};

TEST_F(ReflectionProbeFrames, WallHidesASpotFromTheQueries) {
    harness.addBrick(-20, 0, -20, 40, 40, 1, {128, 128, 128, 255});
    harness.addBrick(-10, 1, 8, 20, 1, 30, {200, 200, 200, 255});                       // a wall 12 high at z 8..9
    harness.addBrick(-1, 1, 14, 2, 2, 3, {255, 255, 255, 255}, bricks::materialChrome); // behind it
    harness.addBrick(12, 1, 4, 2, 2, 3, {255, 255, 255, 255}, bricks::materialChrome);  // in the open
    harness.placeCamera({0, 3, -10}, glm::normalize(glm::vec3(0.2f, -0.05f, 1)));
    for (int frame = 0; frame < 10; frame++)
        harness.scene->drawFrame();
    ReflectionProbes const& probes = *harness.scene->probes;
    ASSERT_EQ(probes.spots.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        auto const& sight = probes.sights.at(ReflectionProbes::keyOf(probes.spots[i]));
        bool open = probes.spots[i].boundsMin.x > 5.0f;
        EXPECT_EQ(sight.seen, open) << (open ? "the open spot" : "the spot behind the wall");
    }
}

TEST_F(ReflectionProbeFrames, CaptureStepsAcrossFrames) {
    harness.addBrick(-1, 0, 4, 2, 2, 3, {255, 255, 255, 255}, bricks::materialChrome);
    harness.placeCamera({0, 2, -4}, glm::vec3(0, 0, 1));
    ReflectionProbes& probes = *harness.scene->probes;
    std::vector<int> steps;
    harness.scene->beforeProbeFaces = [&](int slot) {
        if (slot == 0)
            steps.push_back(probes.describe(0).step);
    };
    // Frames until a fixed target takes slot 0 and its capture has begun (step 0).
    int frames = 0;
    while (!(probes.slots[0].hasTarget && !probes.slots[0].target.followsCamera && probes.slots[0].step == 0) &&
           frames < 10) {
        harness.scene->drawFrame();
        frames++;
    }
    ASSERT_LT(frames, 10) << "the Chrome brick never took slot 0";
    steps.clear();
    int readyAfter = 0;
    while (!probes.describe(0).ready && readyAfter < 20) {
        harness.scene->drawFrame();
        readyAfter++;
    }
    EXPECT_EQ(readyAfter, 11);
    harness.scene->drawFrame();
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 0}));
    EXPECT_TRUE(probes.describe(0).ready) << "the finished probe stays current while the next capture runs";
    EXPECT_EQ(probes.describe(0).stepCount, 12);
    EXPECT_GT(probes.describe(0).fraction, 0.0f) << "the slot's weight grows towards 1";
    EXPECT_LE(probes.describe(0).fraction, 1.0f);

    // The fast row: a capture in 5 frames.
    harness.scene->probeRefresh = 3;
    while (probes.slots[0].step != 0)
        harness.scene->drawFrame();
    int current = probes.slots[0].current;
    int fast = 0;
    while (probes.slots[0].current == current && fast < 20) {
        harness.scene->drawFrame();
        fast++;
    }
    EXPECT_EQ(fast, 5);
}

TEST_F(ReflectionProbeFrames, StartFaceFillsOnlyTheViewOfTheCamera) {
    ReflectionProbes probes(harness.scene->shaders);
    probes.setQuality(1);
    graphics::CameraUniforms camera;
    bool follows = true;
    EXPECT_FALSE(probes.startFace(0, camera, follows)) << "idle";
    probes.slots[0].step = 2; // +Y
    probes.slots[0].probes[1].position = {1, 2, 3};
    camera.padding204 = 7.0f;
    camera.padding220 = 8.0f;
    ASSERT_TRUE(probes.startFace(0, camera, follows));
    EXPECT_FALSE(follows);
    glm::mat4 wanted = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 225.0f);
    EXPECT_EQ(camera.projection, wanted);
    EXPECT_EQ(camera.view, glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(1, 3, 3), glm::vec3(0, 0, 1)));
    EXPECT_EQ(camera.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(camera.direction, glm::vec3(0, 1, 0));
    EXPECT_EQ(camera.padding204, 7.0f);
    EXPECT_EQ(camera.padding220, 8.0f);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 128);
    probes.finishFace(0);
    EXPECT_EQ(probes.slots[0].step, 3);
}

// A Chrome brick with a red wall in front of one face mirrors the wall there with probes on.
TEST_F(ReflectionProbeFrames, ChromeMirrorsARedWall) {
    harness.addBrick(-20, 0, -20, 40, 40, 1, {90, 90, 90, 255});
    harness.addBrick(-2, 1, 0, 4, 4, 10, {200, 200, 200, 255}, bricks::materialChrome); // z 0..4, y 0.4..4.4
    harness.addBrick(-8, 1, 8, 16, 1, 25, {255, 0, 0, 255});                            // red wall at z 8..9
    // Between the two, looking back at the Chrome face that faces the wall.
    harness.placeCamera({3, 2.5f, 7}, glm::normalize(glm::vec3(-0.4f, -0.1f, -1)));
    glm::vec3 face(0, 2.4f, 4);
    auto redness = [&](std::vector<unsigned char> const& pixels) {
        glm::vec2 at = harness.project(face);
        glm::vec4 m = harness.mean(pixels, int(at.x) - 3, int(at.y) - 3, int(at.x) + 4, int(at.y) + 4);
        return m.r - m.g;
    };
    harness.scene->probeQuality = 0;
    float off = redness(harness.drawFrame("_off"));
    harness.scene->probeQuality = 1;
    harness.scene->probeRefresh = 3;
    for (int frame = 0; frame < 14; frame++)
        harness.scene->drawFrame();
    float on = redness(harness.drawFrame("_on"));
    EXPECT_GE(on, off + 20.0f) << "red minus green " << on << " on, " << off << " off";
}

} // namespace
} // namespace qvl::render

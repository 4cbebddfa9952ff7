// The camera passes with merged box faces draw the picture the whole boxes draw, with far fewer
// faces handed to the rasteriser, on real saves and on a build made to show stud and side
// texture tiling and the edges between joined faces.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "graphics/ShaderManager.h"
#include "render/InstancedBrickRenderer.h"
#include "saves/BlocklandSaves.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;
namespace fs = std::filesystem;

RenderHarness::Options largePicture() {
    RenderHarness::Options options;
    options.scene.width = 320;
    options.scene.height = 240;
    return options;
}

// The pixels (four bytes each) whose colour, alpha aside, is not the same in the two pictures.
size_t differingPixels(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b) {
    size_t differing = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        differing += std::memcmp(&a[i], &b[i], 3) != 0;
    return differing;
}

class BrickMergedFaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        harness.scene->depthPrePass = true;
    }
    InstancedBrickRenderer& renderer() { return *harness.scene->renderer; }

    // Rebuilds every chunk with merging on or off. A merge that did not fit a call's time budget
    // (as on a busy machine) waits in the merge queue: the rebuilding goes on until that is empty
    // too, so that every chunk is counted and drawn merged.
    void rebuild(bool merging) {
        renderer().faceMerging = merging;
        for (auto& [key, chunk] : renderer().chunks)
            renderer().markDirty(chunk);
        while (!renderer().dirtyChunks.empty() || !renderer().mergeQueue.empty())
            renderer().rebuildDirty(1000.0f);
        EXPECT_FALSE(merging && std::any_of(renderer().chunks.begin(), renderer().chunks.end(),
                                            [](auto const& entry) {
                                                return entry.second->instanceCount[0] > 0 &&
                                                       entry.second->listIndex >= 0 && !entry.second->merged;
                                            }))
            << "a chunk of the store left unmerged";
    }
    // The box faces the chunks hold for the camera passes: a whole box counts six.
    int64_t boxFaces() {
        int64_t faces = 0;
        for (auto const& [key, chunk] : renderer().chunks) {
            if (!chunk->merged) {
                faces += 6 * static_cast<int64_t>(chunk->instanceCount[0]);
                continue;
            }
            for (size_t d = 0; d < 6; d++)
                faces += chunk->faceCount[d];
            faces += 6 * static_cast<int64_t>(chunk->faceCount[6]);
        }
        return faces;
    }

    struct View {
        char const* name;
        glm::vec3 eye, target;
    };
    // Loads a save of the shared test data into an emptied store with merged faces; its two
    // views: from above over its near edge, and low from its side.
    std::vector<View> loadSave(char const* save) {
        fs::path path = test::testdataDir() / "bls" / save;
        EXPECT_TRUE(fs::exists(path)) << path;
        harness.scene->holder->clear();
        int loaded = saves::loadBlocklandBuild(*harness.scene->holder, harness.scene->types, &harness.scene->prints,
                                               path.string(), {}, 0, 0, 0);
        EXPECT_GT(loaded, 0);
        rebuild(true);
        glm::vec3 low(1e30f), high(-1e30f);
        for (auto const& entry : renderer().chunkList) {
            low = glm::min(low, entry.boundsMin);
            high = glm::max(high, entry.boundsMax);
        }
        glm::vec3 centre = (low + high) * 0.5f;
        return {{"over_the_near_edge", {centre.x, high.y + 20.0f, low.z - 10.0f}, {centre.x, low.y, centre.z}},
                {"low_from_the_side", {low.x - 15.0f, low.y + 6.0f, centre.z + 7.0f}, centre}};
    }

    struct Comparison {
        size_t differing = 0; // pixels with a channel more than 8 apart
        double meanDifference = 0;
        size_t background = 0; // pixels of the unmerged picture's corner colour
        int64_t wholeFaces = 0, mergedFaces = 0;
    };
    Comparison compare(View const& view) {
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        Comparison out;
        rebuild(false);
        out.wholeFaces = boxFaces();
        std::vector<unsigned char> whole = harness.drawFrame(std::string("_whole_") + view.name);
        rebuild(true);
        out.mergedFaces = boxFaces();
        std::vector<unsigned char> merged = harness.drawFrame(std::string("_merged_") + view.name);
        EXPECT_EQ(whole.size(), merged.size());
        int64_t sum = 0;
        for (size_t i = 0; i + 3 < whole.size() && i + 3 < merged.size(); i += 4) {
            int worst = 0;
            for (size_t c = 0; c < 3; c++) {
                int d = std::abs(static_cast<int>(whole[i + c]) - static_cast<int>(merged[i + c]));
                sum += d;
                worst = std::max(worst, d);
            }
            out.differing += worst > 8;
            out.background += whole[i] == whole[0] && whole[i + 1] == whole[1] && whole[i + 2] == whole[2];
        }
        out.meanDifference = static_cast<double>(sum) / static_cast<double>(whole.size() / 4 * 3);
        return out;
    }

    // The merged faces are laid on the same grid corners as the bricks' own faces and sampled with
    // the same UV phase, so a picture may differ only where a pixel centre lies on an edge that the
    // rasteriser now computes from a longer face, and by the last bit of a texture lookup; a
    // missing face or a crack along a joined edge shows the sky through the build and fails.
    void expectSamePicture(View const& view, Comparison const& c) {
        SCOPED_TRACE(view.name);
        size_t pixels = static_cast<size_t>(harness.width() * harness.height());
        EXPECT_LT(c.background, pixels * 39 / 40) << "the build is in the picture";
        EXPECT_LE(c.differing, pixels / 500) << "pixels more than 8 apart";
        EXPECT_LT(c.meanDifference, 0.25);
    }

    // The two pictures are the same, pixel for pixel, and the bricks are in them (not all of the
    // first is the colour of its corner).
    static void expectPixelForPixel(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b) {
        ASSERT_EQ(a.size(), b.size());
        size_t background = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            background += std::memcmp(&a[i], &a[0], 3) == 0;
        EXPECT_LT(background, a.size() / 4 * 39 / 40) << "the bricks are in the picture";
        EXPECT_EQ(differingPixels(a, b), 0u);
    }

    RenderHarness harness{largePicture()};
};

TEST_F(BrickMergedFaces, RealSavesDrawTheSamePictureWithFarFewerFaces) {
    QVL_REQUIRE_TESTDATA();
    for (char const* save : {"megadump/Gamemode_Disease/save.bls", "BlocklandImporter/House.bls"}) {
        SCOPED_TRACE(save);
        std::vector<View> const views = loadSave(save);
        ASSERT_FALSE(HasFailure());
        for (View const& view : views) {
            SCOPED_TRACE(view.name);
            Comparison c = compare(view);
            expectSamePicture(view, c);
            // Side faces keep their height range, so a build of 3-plate bricks keeps most of its
            // side faces; its tops and hidden faces go.
            EXPECT_LT(c.mergedFaces * 10, c.wholeFaces * 6) << c.mergedFaces << " merged of " << c.wholeFaces;
            std::cout << save << " " << view.name << ": " << c.mergedFaces << " faces instead of " << c.wholeFaces
                      << ", " << c.differing << " pixels differ, mean " << c.meanDifference << "\n";
        }
    }
}

TEST_F(BrickMergedFaces, StudsSidesAndJoinedEdgesLookTheSame) {
    // A floor of one-stud plates in two colours, a wall of 5-plate bricks, and a wall of 3-plate
    // Pearl bricks in staggered rows whose side faces are partly hidden by their neighbours.
    for (int x = 0; x < 12; x++)
        for (int z = 0; z < 12; z++)
            harness.addBrick(x - 6, 0, z - 6, 1, 1, 1,
                             (x / 3 + z / 4) % 2 ? glm::u8vec4{200, 40, 40, 255} : glm::u8vec4{220, 220, 230, 255});
    for (int y = 1; y < 16; y += 5)
        for (int x = -6; x < 6; x += 4)
            harness.addBrick(x, y, 6, 4, 2, 5, {40, 120, 200, 255});
    for (int y = 1; y < 10; y += 3)
        for (int z = -6; z < 6; z += 2)
            harness.addBrick(6, y, z + (y / 3) % 2, 2, 2, 3, {230, 200, 40, 255}, bricks::materialPearl);
    View const views[] = {
        {"above", {-14, 16, -16}, {0, 1, 0}},
        {"grazing", {-20, 1.2f, -3}, {6, 2, 1}},
        {"close", {-3, 4, -3}, {1, 0.4f, 1}},
    };
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        Comparison c = compare(view);
        expectSamePicture(view, c);
        EXPECT_LT(c.mergedFaces * 4, c.wholeFaces) << c.mergedFaces << " merged of " << c.wholeFaces;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A direction's merged faces are drawn as one indexed list whose vertex shader reads each face
// from the chunk's buffer texture; the picture is the one their instances draw, pixel for pixel.
TEST_F(BrickMergedFaces, FacesReadByTheVertexShaderDrawTheInstancedPicture) {
    QVL_REQUIRE_TESTDATA();
    std::vector<View> const views = loadSave("BlocklandImporter/House.bls");
    ASSERT_FALSE(HasFailure());
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        std::vector<unsigned char> pictures[2];
        for (bool pulled : {true, false}) {
            renderer().pullFaces = pulled;
            rebuild(true);
            size_t pulledChunks = 0;
            for (auto const& [key, chunk] : renderer().chunks) {
                pulledChunks += chunk->pulledFaces;
                // The shared element list reaches every merged face of a pulled chunk.
                if (chunk->pulledFaces) {
                    EXPECT_GE(renderer().faceIndexFaces, chunk->faceFirst[6]);
                }
            }
            EXPECT_EQ(pulledChunks > 0, pulled);
            pictures[pulled] = harness.drawFrame(std::string(pulled ? "_pulled_" : "_instanced_") + view.name);
        }
        expectPixelForPixel(pictures[0], pictures[1]);
    }
    // The element list grows to cover a larger chunk, never shrinks, and holds two triangles on
    // the four corners of every face it covers.
    int64_t covered = renderer().faceIndexFaces;
    renderer().coverFaceIndices(1);
    EXPECT_EQ(renderer().faceIndexFaces, covered);
    renderer().coverFaceIndices(covered + 100);
    ASSERT_GE(renderer().faceIndexFaces, covered + 100);
    GLint elements = 0, elementBytes = 0;
    glBindVertexArray(renderer().pulledVao);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &elementBytes);
    uint32_t last[6] = {};
    int64_t lastFace = covered + 99;
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(lastFace * 6 * 4), sizeof(last), last);
    glBindVertexArray(0);
    EXPECT_EQ(static_cast<GLuint>(elements), renderer().faceIndexBuffer);
    EXPECT_EQ(elementBytes, renderer().faceIndexFaces * 6 * 4);
    uint32_t corner = static_cast<uint32_t>(4 * lastFace);
    EXPECT_EQ(std::vector<uint32_t>(last, last + 6),
              (std::vector<uint32_t>{corner, corner + 1, corner + 2, corner, corner + 2, corner + 3}));
    // The pass leaves no value at location 12 for other programs that read it (a model's
    // highlight).
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    GLfloat current[4] = {1, 1, 1, 1};
    glGetVertexAttribfv(12, GL_CURRENT_VERTEX_ATTRIB, current);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    EXPECT_EQ(current[0], 0.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With no point light and no weather, the programs that leave both out draw the picture of
// those that have them, pixel for pixel, and they are the ones that draw the world's bricks.
TEST_F(BrickMergedFaces, PlainProgramsDrawTheFullPicture) {
    QVL_REQUIRE_TESTDATA();
    std::vector<View> const views = loadSave("BlocklandImporter/House.bls");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(harness.scene->shaders->pointLightUniforms.lightCount, 0);
    GLuint const plainPrograms[2] = {harness.scene->shaders->brickPlain->handle,
                                     harness.scene->shaders->brickFacesPlain->handle};
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        std::vector<unsigned char> pictures[2];
        for (bool plain : {true, false}) {
            renderer().plainLighting = plain;
            size_t plainDraws = 0;
            renderer().drawObserver = [&] {
                GLint current = 0;
                glGetIntegerv(GL_CURRENT_PROGRAM, &current);
                for (GLuint program : plainPrograms)
                    plainDraws += static_cast<GLuint>(current) == program;
            };
            pictures[plain] = harness.drawFrame(std::string(plain ? "_plain_" : "_full_") + view.name);
            renderer().drawObserver = nullptr;
            EXPECT_EQ(plainDraws > 0, plain);
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(differingPixels(pictures[0], pictures[1]), 0u);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Multi-draw calls draw the picture of one draw a run, pixel for pixel, each pass with a few
// calls however many chunks and runs it reaches: one per face material and program for the
// boxes, one per kind of special face, one per shadow view and kind.
TEST_F(BrickMergedFaces, MultiDrawCallsDrawThePictureOfOneDrawARun) {
    QVL_REQUIRE_TESTDATA();
    ASSERT_TRUE(renderer().multiDraw) << "the software rasteriser has multi-draw indirect calls";
    // A build across many chunks: a small house fits in one, where there is nothing to join.
    std::vector<View> const views = loadSave("megadump/Gamemode_Disease/save.bls");
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(renderer().chunkList.size(), 4u);
    using Passes = std::array<int64_t, InstancedBrickRenderer::drawPassCount>;
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        std::vector<unsigned char> pictures[2];
        Passes draws[2];
        for (bool multi : {false, true}) {
            renderer().multiDraw = multi;
            Passes before = renderer().passDrawCalls;
            pictures[multi] = harness.drawFrame(std::string(multi ? "_multi_" : "_each_") + view.name);
            for (size_t pass = 0; pass < before.size(); pass++)
                draws[multi][pass] = renderer().passDrawCalls[pass] - before[pass];
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(differingPixels(pictures[0], pictures[1]), 0u);
        EXPECT_LE(draws[1][InstancedBrickRenderer::depthPass], 3);
        EXPECT_LE(draws[1][InstancedBrickRenderer::opaquePass], 3 * 2 + 5);
        EXPECT_LE(draws[1][InstancedBrickRenderer::translucentPass], 3 + 5);
        EXPECT_GT(draws[0][InstancedBrickRenderer::opaquePass], 2 * draws[1][InstancedBrickRenderer::opaquePass]);
        EXPECT_LT(draws[1][InstancedBrickRenderer::shadowPass], draws[0][InstancedBrickRenderer::shadowPass]);
    }
    renderer().multiDraw = true;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A chunk's faces of one direction lie in the order of their planes, so a camera pass leaves out
// those whose plane lies behind the eye (they could only show their backs) as one range, and
// draws the picture of every face handed to the rasteriser, pixel for pixel; an eye exactly on a
// plane keeps that plane's faces.
TEST_F(BrickMergedFaces, FacesWhosePlaneLiesBehindTheEyeAreLeftOut) {
    // Within one chunk: walls of different colours across x and z at several planes, and floors
    // at several heights, so that every direction has faces on both sides of the eyes below.
    glm::u8vec4 const colours[] = {{200, 40, 40, 255}, {40, 160, 60, 255}, {40, 70, 200, 255}, {230, 210, 40, 255}};
    for (int i = 0; i < 4; i++) {
        harness.addBrick(4 + 8 * i, 0, 4, 1, 30, 12, colours[i]);
        harness.addBrick(4, 0, 4 + 8 * i, 30, 1, 12, colours[(i + 1) % 4]);
        harness.addBrick(6, 3 * i, 6, 20, 20, 1, colours[(i + 2) % 4]);
    }
    rebuild(true);
    ASSERT_EQ(renderer().chunks.size(), 1u);
    InstancedBrickRenderer::Chunk const& chunk = *renderer().chunks.begin()->second;
    ASSERT_TRUE(chunk.merged);
    struct Case {
        char const* name;
        glm::vec3 eye, target;
    };
    // World units: y is 0.4 a plate, so y 2.4 lies on the plane of the floor at 6 plates.
    Case const cases[] = {
        {"among_the_walls", {19.0f, 2.0f, 17.0f}, {30.0f, 0.5f, 30.0f}},
        {"looking_back", {23.5f, 3.1f, 22.5f}, {5.0f, 1.0f, 4.0f}},
        {"on_a_wall_plane", {12.0f, 2.4f, 21.0f}, {30.0f, 1.0f, 5.0f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int leftOut = 0;
        for (int d = 0; d < 6; d++) {
            SCOPED_TRACE(d);
            auto [first, count] = InstancedBrickRenderer::facesBeforeEye(chunk, d, c.eye);
            int32_t begin = chunk.faceFirst[static_cast<size_t>(d)],
                    end = begin + chunk.faceCount[static_cast<size_t>(d)];
            ASSERT_GE(first, begin);
            ASSERT_LE(first + count, end);
            int axis = d < 2 ? 1 : (d < 4 ? 0 : 2);
            float eyePlane = c.eye[axis] / (axis == 1 ? 0.4f : 1.0f);
            for (int32_t face = begin; face < end; face++) {
                float plane = static_cast<float>(chunk.facePlanes[static_cast<size_t>(face)]);
                // Toward +: seen from beyond the plane; toward -: from short of it; on it: kept.
                bool mayFace = (d & 1) ? plane >= eyePlane - 1e-3f : plane <= eyePlane + 1e-3f;
                bool drawn = face >= first && face < first + count;
                EXPECT_EQ(drawn, mayFace) << "face " << face << " on plane " << plane;
                leftOut += !drawn;
            }
        }
        EXPECT_GT(leftOut, 0);
        harness.placeCamera(c.eye, glm::normalize(c.target - c.eye));
        std::vector<unsigned char> pictures[2];
        for (bool culling : {false, true}) {
            renderer().faceCulling = culling;
            pictures[culling] = harness.drawFrame(std::string(culling ? "_culled_" : "_all_") + c.name);
        }
        expectPixelForPixel(pictures[0], pictures[1]);
    }
    renderer().faceCulling = true;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::render

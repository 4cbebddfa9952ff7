// The brick renderer's chunk store and instance data under a real OpenGL context: what the
// instance buffers hold, rebuilding within a budget, groups, shiny spots, print usage, the
// special mesh buffer and the vertex array layouts.
#include <algorithm>
#include <filesystem>
#include <random>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "render/InstancedBrickRenderer.h"
#include "saves/BlocklandSaves.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using bricks::Brick;
using test::RenderHarness;
using Chunk = InstancedBrickRenderer::Chunk;
namespace fs = std::filesystem;

// The index of the special type read from the named file, -1 when none.
int specialIndex(bricks::BrickTypes const& types, std::string const& fileName) {
    // Only the file name is compared, not the folder, and the first match wins. The result counts
    // from 0, while a brick's type field is one higher because 0 there means a basic box.
    for (size_t i = 0; i < types.specials.size(); i++)
        if (fs::path(types.specials[i]->blbPath).filename() == fileName)
            return static_cast<int>(i);
    return -1;
}

// Fixture that gives each test its own harness, and so a fresh renderer and store. The tests
// change the store and then look into the renderer's chunks, either at once to see what is still
// pending or after settle() to see the finished buffers.
class BrickChunks : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the accessors below can
    // dereference the scene without checks.
    void SetUp() override { ASSERT_TRUE(harness.valid()); }
    InstancedBrickRenderer& renderer() { return *harness.scene->renderer; }
    bricks::BrickHolder& store() { return *harness.scene->holder; }
    // One call may stop at its budget with chunks still queued, hence the loop. It ends because
    // each call rebuilds at least one chunk, however small the budget.
    void settle() {
        while (!renderer().dirtyChunks.empty())
            renderer().rebuildDirty(1000.0f);
    }
    // The lookup goes by the brick's present position and expects the chunk to exist. Do not keep
    // the pointer across a rebuild that finds the chunk empty, since the chunk is dropped then.
    Chunk* chunkOf(Brick const* brick) { return renderer().chunks.at(InstancedBrickRenderer::chunkKey(*brick)); }

    RenderHarness harness;
};

TEST_F(BrickChunks, InstanceFloatsAndUnitBox) {
    // Width 2 and length 4 at angle 1 become 4 along x and 2 along z, which is why the instance
    // below reads 4, 3, 2 for x extent, height and z extent.
    Brick* brick = harness.addBrick(-3, 7, 10, 2, 4, 3, {255, 128, 0, 255}, 4, 1);
    settle();
    Chunk* chunk = chunkOf(brick);
    // Twelve floats for one box: position, extents, colour scaled to 0 to 1, material, and a last
    // value that is 0 here. Position and height stay in brick units, not scaled to world height.
    EXPECT_EQ(renderer().storedInstances(*chunk, 0, false),
              (std::vector<float>{-3, 7, 10, 4, 3, 2, 1, 128 / 255.0f, 0, 1, 4, 0}));
    EXPECT_NEAR(128 / 255.0f, 0.5019608f, 1e-7);
    EXPECT_EQ(chunk->instanceCount[1], 0);

    // An alpha below 255 moves the brick from set 0 to set 1. The chunk keeps its brick, so the
    // pointer taken above still holds after the rebuild.
    store().setColor(brick, {255, 128, 0, 128});
    settle();
    EXPECT_EQ(chunk->instanceCount[0], 0);
    EXPECT_EQ(renderer().storedInstances(*chunk, 1, false),
              (std::vector<float>{-3, 7, 10, 4, 3, 2, 1, 128 / 255.0f, 0, 128 / 255.0f, 4, 0}));

    // The unit box by hand from its face table: origin, u,
    // v; corners (0,0) (1,0) (1,1) (0,0) (1,1) (0,1).
    std::vector<float> box = InstancedBrickRenderer::boxVertices();
    // Six faces of six vertices, each with 14 floats: position, normal, u direction, v direction
    // and the two texture coordinates.
    ASSERT_EQ(box.size(), 36u * 14u);
    auto row = [&](int vertex) {
        return std::vector<float>(box.begin() + vertex * 14, box.begin() + vertex * 14 + 14);
    };
    // Row n is vertex n % 6 of face n / 6, and its position is origin + u + v as far as its
    // texture coordinates say. For row 2 that is (0,1,1) + (1,0,0) + (0,0,-1) = (1,1,0).
    EXPECT_EQ(row(0), (std::vector<float>{0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0}));
    EXPECT_EQ(row(2), (std::vector<float>{1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 1, 1}));
    EXPECT_EQ(row(6), (std::vector<float>{0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(row(13), (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(row(20), (std::vector<float>{0, 1, 1, -1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(row(29), (std::vector<float>{0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(row(35), (std::vector<float>{1, 1, 0, 0, 0, -1, -1, 0, 0, 0, 1, 0, 0, 1}));

    // Every set of faces in the drawn buffer is its faces' six vertices each, in face order.
    std::vector<float> sets = InstancedBrickRenderer::boxFaceSets();
    // Bit i of the set stands for face i, as in the covered-face masks. The empty set is left out
    // because it draws nothing.
    for (int faces = 1; faces < 64; faces++) {
        std::vector<float> expected;
        for (int face = 0; face < 6; face++)
            if (faces & (1 << face))
                expected.insert(expected.end(), box.begin() + face * 84, box.begin() + (face + 1) * 84);
        // First and count are given in vertices, so they are multiplied by 14 to index floats. One
        // face is 6 x 14 = 84 floats.
        auto first = static_cast<size_t>(InstancedBrickRenderer::boxFacesFirst(faces)) * 14;
        auto count = static_cast<size_t>(InstancedBrickRenderer::boxFacesCount(faces)) * 14;
        // This has to be fatal, since the slice below would otherwise run past the end of the
        // buffer.
        ASSERT_LE(first + count, sets.size()) << faces;
        EXPECT_EQ(std::vector<float>(sets.begin() + static_cast<long>(first),
                                     sets.begin() + static_cast<long>(first + count)),
                  expected)
            << faces;
    }
}

TEST_F(BrickChunks, SpecialInstancesCarryAngleAndPrintLayer) {
    if (!harness.loadRealShapes({"BlocklandImporter/2x2FPrint.blb"}))
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    int type = specialIndex(harness.scene->types, "2x2FPrint.blb");
    ASSERT_GE(type, 0);
    // The last arguments are angle 2, the type field (catalogue index plus one) and print value 5.
    Brick* brick = harness.addBrick(5, 1, 6, 2, 2, 1, {10, 20, 30, 255}, 0, 2, type + 1, 5);
    settle();
    Chunk* chunk = chunkOf(brick);
    ASSERT_EQ(chunk->specialRuns[0].size(), 1u);
    // The run stores the catalogue index, one less than the brick's type field.
    EXPECT_EQ(chunk->specialRuns[0][0].type, type);
    std::vector<float> floats = renderer().storedInstances(*chunk, 0, true);
    // A special instance has 13 floats, one more than a box: float 11 is the angle and float 12
    // the print layer.
    ASSERT_EQ(floats.size(), 13u);
    EXPECT_EQ(floats[11], 2.0f);
    EXPECT_EQ(floats[12], -1.0f) << "print value 5 lies beyond the empty print catalogue";

    // Print usage counts print-faced special bricks, and forgets them at the chunk's rebuild.
    EXPECT_EQ(renderer().printUsage, (std::unordered_map<uint16_t, int32_t>{{5, 1}}));
    store().remove(brick, false);
    EXPECT_EQ(renderer().printUsage.size(), 1u) << "until the rebuild";
    settle();
    EXPECT_TRUE(renderer().printUsage.empty());
}

// Removing the last brick only queues the chunk. Its old instances stay in the buffer and in the
// chunk list until the rebuild finds no bricks and drops the chunk from both the list and the map.
TEST_F(BrickChunks, EmptiedChunkLivesUntilItsRebuild) {
    Brick* brick = harness.addBrick(0, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    settle();
    int32_t count = renderer().rebuildCount;
    store().remove(brick, false);
    ASSERT_EQ(renderer().chunkList.size(), 1u);
    EXPECT_EQ(renderer().chunkList[0].chunk->instanceCount[0], 1) << "still drawn";
    renderer().rebuildDirty(4);
    EXPECT_TRUE(renderer().chunkList.empty());
    EXPECT_TRUE(renderer().chunks.empty());
    // Dropping an empty chunk counts as a rebuild too.
    EXPECT_EQ(renderer().rebuildCount, count + 1);
}

TEST_F(BrickChunks, RebuildBudgetTakesNewestFirst) {
    double now = 0;
    // The lambda refers to the local variable, so this clock must not be read after the test body
    // ends.
    renderer().clock = [&now] { return now += 1.0; }; // every reading is a millisecond later
    Brick* a = harness.addBrick(0, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    // With cells of 64, x = 0, 100 and 200 fall into cells 0, 1 and 3, so each brick gets a chunk
    // of its own.
    Brick* b = harness.addBrick(100, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    Brick* c = harness.addBrick(200, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    ASSERT_EQ(renderer().dirtyChunks.size(), 3u);
    // A budget of 0 still lets one chunk through, so three calls rebuild exactly three chunks, in
    // the reverse of the order they were queued.
    for (Brick* brick : {c, b, a}) {
        renderer().rebuildDirty(0);
        EXPECT_FALSE(chunkOf(brick)->dirty);
        EXPECT_EQ(chunkOf(brick)->instanceCount[0], 1);
    }
    EXPECT_TRUE(renderer().dirtyChunks.empty());

    // A chunk changed twice is queued once.
    store().setColor(a, {0, 0, 255, 255});
    store().setColor(a, {0, 255, 0, 255});
    EXPECT_EQ(renderer().dirtyChunks.size(), 1u);
}

TEST_F(BrickChunks, GroupsTakeNewIds) {
    int32_t count = renderer().rebuildCount;
    int32_t empty = renderer().addBrickGroup({});
    // Even an empty group takes an id and a chunk object, but nothing is uploaded for it. Its list
    // index is -1 because group chunks stay out of the chunk list.
    EXPECT_EQ(empty, 0);
    EXPECT_FALSE(renderer().groups.at(empty)->chunk->uploaded);
    EXPECT_EQ(renderer().groups.at(empty)->chunk->listIndex, -1);
    Brick brick;
    // Alpha 100 makes the group translucent, so hasTransparentBricks() has to take groups into
    // account as well as the world.
    brick.color = {0, 0, 0, 100};
    int32_t glass = renderer().addBrickGroup({brick});
    EXPECT_EQ(glass, 1);
    EXPECT_TRUE(renderer().groups.at(glass)->chunk->uploaded);
    EXPECT_TRUE(renderer().hasTransparentBricks());
    renderer().removeBrickGroup(glass);
    // Removing a group twice, or an id that was never given out, must do nothing.
    renderer().removeBrickGroup(glass);
    renderer().removeBrickGroup(77);
    EXPECT_FALSE(renderer().hasTransparentBricks());
    EXPECT_EQ(renderer().addBrickGroup({brick}), 2) << "ids are never reused";
    // Three additions and three removals raise the count by four, so not every one of these calls
    // counts as a rebuild.
    EXPECT_EQ(renderer().rebuildCount, count + 4);
    EXPECT_TRUE(renderer().chunkList.empty()) << "groups are not world chunks";
}

TEST_F(BrickChunks, ShinySpots) {
    // Shininess here is the brick's surface area with a plate 0.4 high: 2 x (2 x 2 + 2 x 0.4 + 2 x
    // 0.4) = 11.2. With a single spot, the chunk list entry carries the same value.
    Brick* plate = harness.addBrick(100, 0, 100, 2, 2, 1, {255, 255, 255, 255}, bricks::materialChrome);
    settle();
    ASSERT_EQ(chunkOf(plate)->shinySpots.size(), 1u);
    EXPECT_NEAR(chunkOf(plate)->shinySpots[0].shininess, 11.2f, 1e-5);
    EXPECT_NEAR(renderer().chunkList[0].shininess, 11.2f, 1e-5);

    // 320 chrome studs, none touching, in one 16 x 16 column cell: one spot.
    for (int y = 0; y < 10; y += 2)
        for (int x = 0; x < 16; x += 2)
            for (int z = 0; z < 16; z += 2)
                harness.addBrick(x, y, z, 1, 1, 1, {200, 200, 200, 255}, bricks::materialChrome);
    // Two separate clusters of ten in the next cell, and a row across the border of two cells.
    for (int x = 16; x < 26; x++) {
        // These rows start only one stud away from the chrome in cell 0 but do not join its spot,
        // because spots do not cross cells. The rows share a cell, yet lie far enough apart in z
        // to stay two spots.
        harness.addBrick(x, 0, 0, 1, 1, 1, {200, 200, 200, 255}, bricks::materialPearl);
        harness.addBrick(x, 0, 10, 1, 1, 1, {200, 200, 200, 255}, bricks::materialFoil);
    }
    // Cells are 16 wide, so x 40 to 47 lies in column 2 and x 48 to 51 in column 3, both at z cell
    // 1. One unbroken row therefore gives two spots.
    for (int x = 40; x < 52; x++)
        harness.addBrick(x, 0, 20, 1, 1, 1, {200, 200, 200, 255}, bricks::materialChrome);
    settle();
    Chunk* chunk = renderer().chunks.at(InstancedBrickRenderer::chunkKey(0, 0, 0));
    std::map<int32_t, int> spotsPerCell;
    for (auto const& spot : chunk->shinySpots)
        spotsPerCell[spot.cellKey]++;
    // The key is the x cell times 4096 plus the z cell. Height is not part of it, so a cell is a
    // whole column of the chunk. The plate at x = 100 belongs to another chunk and does not appear
    // here.
    EXPECT_EQ(spotsPerCell, (std::map<int32_t, int>{{0, 1}, {4096, 2}, {2 * 4096 + 1, 1}, {3 * 4096 + 1, 1}}));
    // Returns a copy of the first spot of that cell. The search result is dereferenced unchecked,
    // so ask only for cells that have a spot.
    auto spotOf = [&](int32_t cell) {
        return *std::find_if(chunk->shinySpots.begin(), chunk->shinySpots.end(),
                             [&](auto const& spot) { return spot.cellKey == cell; });
    };
    EXPECT_EQ(spotOf(0).boundsMin, glm::vec3(0, 0, 0));
    // The last studs start at x = 14, y = 8 and z = 14, so the box ends at 15, 9 x 0.4 = 3.6 and
    // 15. The tolerance allows for rounding of the 0.4.
    EXPECT_LT(glm::length(spotOf(0).boundsMax - glm::vec3(15, 3.6f, 15)), 1e-5f);
    // One stud has a surface of (1 + 0.8) x 2 = 3.6, so the whole cell gives 1152. The gaps
    // between the studs add nothing.
    EXPECT_NEAR(spotOf(0).shininess, 320 * (1 + 0.8f) * 2, 1e-2);

    // findShiny with radius 0: exactly the spots whose boxes hold the point, faces included.
    std::vector<InstancedBrickRenderer::ShinySpot> found;
    renderer().findShiny({15, 3.6f, 7}, 0, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].cellKey, 0);
    // The vector still holds the previous hit, so an empty result also shows that findShiny
    // replaces the contents instead of adding to them.
    renderer().findShiny({15.01f, 3.6f, 7}, 0, found);
    EXPECT_TRUE(found.empty());
    // The point is 0.5 from the box of cell 0, within the radius. The rows of the next cell are
    // also 0.5 away in x but several studs away in z, so only one spot is found.
    renderer().findShiny({15.5f, 0.2f, 7}, 0.6f, found);
    EXPECT_EQ(found.size(), 1u);
    // A group's chrome is never found.
    Brick chrome;
    chrome.material = bricks::materialChrome;
    chrome.x = 500;
    renderer().addBrickGroup({chrome});
    // No brick of the store lies near x = 500, so a hit could come only from the group.
    renderer().findShiny({500.5f, 0.2f, 0.5f}, 10, found);
    EXPECT_TRUE(found.empty());
}

TEST_F(BrickChunks, SpecialMeshStartsAndLog) {
    bricks::BrickTypes types;
    // The middle type has no vertices and takes no room, so it starts at 12 just like the type
    // after it.
    for (int vertices : {12, 0, 30}) {
        auto type = std::make_unique<bricks::SpecialBrickType>();
        // Zeros will do for the mesh, since only sizes and starts are checked. The face count must
        // agree with the number of vertices stored.
        type->meshVertices.assign(static_cast<size_t>(vertices) * bricks::floatsPerBrickVertex, 0.0f);
        type->faceVertexCount[bricks::faceSide] = static_cast<uint32_t>(vertices);
        types.specials.push_back(std::move(type));
    }
    // The capture has to exist before the renderer, because the upload line is logged during
    // construction.
    test::LogCapture log;
    // This local renderer hides the fixture's renderer() and uses the made-up catalogue. The null
    // pointer means there is no print catalogue.
    InstancedBrickRenderer renderer(harness.scene->shaders, harness.scene->textures, &types, nullptr);
    EXPECT_EQ(renderer.specialMeshStarts, (std::vector<int32_t>{0, 12, 12}));
    EXPECT_TRUE(log.has("Uploaded 42 vertices for 3 special brick types")) << log.dump();
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, renderer.specialMeshBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // 42 vertices of 18 floats at 4 bytes each, 3024 bytes in all.
    EXPECT_EQ(bytes, 42 * 18 * 4);

    Brick printed;
    printed.print = 1;
    EXPECT_EQ(renderer.printLayer(printed), -1) << "no print catalogue";
    bricks::PrintTypes prints;
    InstancedBrickRenderer withPrints(harness.scene->shaders, harness.scene->textures, &types, &prints);
    EXPECT_EQ(withPrints.printLayer(printed), -1) << "an empty print catalogue";
}

TEST_F(BrickChunks, VertexArrayLayouts) {
    Brick* brick = harness.addBrick(0, 0, 0, 1, 1, 1, {1, 2, 3, 255});
    // There is no settle() here: the chunk exists as soon as its brick is added, and the layouts
    // are checked before any rebuild.
    Chunk* chunk = chunkOf(brick);
    // These queries read the vertex array bound at the time, so bind the one to be examined first.
    auto attribute = [](GLuint location, GLenum what) {
        GLint value = 0;
        glGetVertexAttribiv(location, what, &value);
        return value;
    };
    // With a buffer object in use, the attribute pointer is really a byte offset into that buffer.
    auto offset = [](GLuint location) {
        void* pointer = nullptr;
        glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        return reinterpret_cast<uintptr_t>(pointer);
    };
    glBindVertexArray(renderer().boxSet(*chunk, 0).vao);
    // The offsets follow the twelve floats of a box instance: position at 0, extents at 12, colour
    // at 24, material at 40 and the last value at 44, with 48 bytes to the next instance. Divisor
    // 1 advances them once for each box drawn.
    GLuint const boxLocations[5] = {5, 6, 7, 10, 12};
    uintptr_t const boxOffsets[5] = {0, 12, 24, 40, 44};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(boxLocations[i]);
        EXPECT_EQ(attribute(boxLocations[i], GL_VERTEX_ATTRIB_ARRAY_ENABLED), 1);
        EXPECT_EQ(attribute(boxLocations[i], GL_VERTEX_ATTRIB_ARRAY_STRIDE), 48);
        EXPECT_EQ(attribute(boxLocations[i], GL_VERTEX_ATTRIB_ARRAY_DIVISOR), 1);
        EXPECT_EQ(offset(boxLocations[i]), boxOffsets[i]);
    }
    // Locations 0 to 4 read the shared unit box, 14 floats or 56 bytes a vertex, and advance with
    // each vertex.
    for (GLuint location = 0; location < 5; location++) {
        EXPECT_EQ(attribute(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 56);
        EXPECT_EQ(attribute(location, GL_VERTEX_ATTRIB_ARRAY_DIVISOR), 0);
    }

    glBindVertexArray(renderer().specialSet(*chunk, 0).vao);
    // The order follows the data, not the location numbers: 9 is the angle at byte 44 and 11 the
    // print layer at byte 48, which makes an instance 52 bytes.
    GLuint const specialLocations[6] = {5, 6, 7, 10, 9, 11};
    uintptr_t const specialOffsets[6] = {0, 12, 24, 40, 44, 48};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(specialLocations[i]);
        EXPECT_EQ(attribute(specialLocations[i], GL_VERTEX_ATTRIB_ARRAY_STRIDE), 52);
        EXPECT_EQ(attribute(specialLocations[i], GL_VERTEX_ATTRIB_ARRAY_DIVISOR), 1);
        EXPECT_EQ(offset(specialLocations[i]), specialOffsets[i]);
    }
    // Location 8 reads the special mesh buffer, whose vertices are 18 floats or 72 bytes.
    EXPECT_EQ(attribute(8, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 72);
    // An attribute pointer takes the buffer bound to GL_ARRAY_BUFFER when it is set, so the
    // instance buffer must be bound before the pointers are moved. Starting at instance 3 adds 3 x
    // 52 = 156 bytes to each offset.
    glBindBuffer(GL_ARRAY_BUFFER, renderer().specialSet(*chunk, 0).buffer);
    renderer().pointSpecialInstances(3);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(offset(specialLocations[i]), specialOffsets[i] + 156) << specialLocations[i];
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// After the store settles: every brick in exactly one chunk at its chunkIndex, inside its
// chunk's bounds, and the chunks' instances adding up to the store's bricks.
void expectConsistent(InstancedBrickRenderer& renderer, bricks::BrickHolder const& store) {
    // The checks hold only once nothing is queued, because a dirty chunk still shows its old
    // instances and bounds.
    while (!renderer.dirtyChunks.empty())
        renderer.rebuildDirty(1e9f);
    size_t listed = 0;
    int64_t instances = 0;
    std::unordered_map<Brick const*, int> seen;
    for (auto const& entry : renderer.chunkList) {
        Chunk const* chunk = entry.chunk;
        // The map and the list must name the same chunk, and listIndex must point back at its own
        // entry. With the equal sizes checked at the end, neither can hold a chunk that the other
        // lacks.
        ASSERT_EQ(renderer.chunks.at(chunk->key), chunk);
        ASSERT_EQ(renderer.chunkList[static_cast<size_t>(chunk->listIndex)].chunk, chunk);
        for (size_t i = 0; i < chunk->bricks.size(); i++) {
            Brick const* brick = chunk->bricks[i];
            ASSERT_EQ(brick->chunkIndex, i);
            ASSERT_EQ(InstancedBrickRenderer::chunkKey(*brick), chunk->key);
            seen[brick]++;
            // x and z are already world units, while heights count plates of 0.4. The bounds get a
            // small margin for rounding.
            glm::vec3 low(brick->x, brick->y * 0.4f, brick->z);
            glm::vec3 high(brick->x + brick->xExtent(), (brick->y + brick->height) * 0.4f, brick->z + brick->zExtent());
            ASSERT_TRUE(glm::all(glm::greaterThanEqual(low, chunk->boundsMin - 1e-3f)) &&
                        glm::all(glm::lessThanEqual(high, chunk->boundsMax + 1e-3f)));
        }
        listed += chunk->bricks.size();
        // instanceCount covers only the basic boxes of a set, so special bricks are added from
        // their runs.
        for (int set = 0; set < 2; set++) {
            instances += chunk->instanceCount[set];
            for (auto const& run : chunk->specialRuns[set])
                instances += run.count;
        }
    }
    // A brick listed twice would raise this sum but not the number of distinct bricks, so both are
    // compared with the store.
    EXPECT_EQ(listed, store.size());
    EXPECT_EQ(seen.size(), store.size());
    EXPECT_EQ(instances, static_cast<int64_t>(store.size()));
    EXPECT_EQ(renderer.chunks.size(), renderer.chunkList.size());
}
// A chunk that would end past the budget at the pace of the chunks built before it waits for the
// next call; and the budget is measured with a clock finer than the whole milliseconds of the
// program's tick counter, which let a 4 ms budget run to almost 6.
TEST_F(BrickChunks, RebuildBudgetLeavesAChunkThatWouldOverrun) {
    // Spins until the real clock moves, so the difference is the smallest step it can show.
    double first = renderer().clock(), later = first;
    while (later == first)
        later = renderer().clock();
    EXPECT_LT(later - first, 0.5) << "the budget's clock ticks in whole milliseconds";

    double now = 0;
    renderer().clock = [&now] { return now += 1.0; }; // every reading is a millisecond later
    // This chunk gets ten bricks, x 0 to 18, all in cell 0. The brick at x = 200 has a chunk to
    // itself and, queued last, is built first and so sets the pace.
    Brick* large = harness.addBrick(0, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    for (int i = 1; i < 10; i++)
        harness.addBrick(i * 2, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    Brick* small = harness.addBrick(200, 0, 0, 1, 1, 1, {255, 0, 0, 255});
    ASSERT_EQ(renderer().dirtyChunks.size(), 2u);
    renderer().rebuildDirty(5); // one millisecond for one brick: ten more would take ten
    EXPECT_FALSE(chunkOf(small)->dirty);
    EXPECT_TRUE(chunkOf(large)->dirty);
    // The large chunk is now the first of the call, so it is built whatever its expected time.
    renderer().rebuildDirty(5); // at least one chunk a call
    EXPECT_FALSE(chunkOf(large)->dirty);
}

TEST_F(BrickChunks, RandomStoreOperationsKeepChunksConsistent) {
    // The seed is fixed, but a failing sequence repeats exactly only with the same compiler and
    // standard library: neither the distribution's results nor the order in which the arguments
    // below are evaluated is laid down.
    std::mt19937 random(1234);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int specials = static_cast<int>(harness.scene->types.specials.size());
    std::vector<uint32_t> ids;
    for (int i = 0; i < 20000; i++) {
        // About one brick in 21 is special when the catalogue has any; type 0 is a basic box.
        int type = specials > 0 && pick(0, 20) == 0 ? pick(1, specials) : 0;
        Brick* brick = harness.addBrick(
            pick(-300, 300), pick(-70, 200), pick(-300, 300), pick(1, 8), pick(1, 8), pick(1, 9),
            {static_cast<uint8_t>(pick(0, 255)), 20, 30, static_cast<uint8_t>(pick(0, 3) == 0 ? 128 : 255)},
            pick(0, 10), pick(0, 3), type, pick(0, 3));
        // addBrick can return null, and such attempts are left out. Ids are kept instead of
        // pointers because bricks are removed below, after which find() returns null.
        if (brick)
            ids.push_back(brick->id);
        // Tiny budgets in between leave some chunks rebuilt and others queued while the store
        // keeps changing.
        if (i % 7 == 0)
            renderer().rebuildDirty(0.5f);
    }
    for (int i = 0; i < 3000; i++) {
        Brick* brick = store().find(ids[static_cast<size_t>(pick(0, static_cast<int>(ids.size()) - 1))]);
        if (!brick)
            continue;
        switch (pick(0, 3)) {
        case 0:
            // Either alpha may come up, so a brick can move between the opaque and the translucent
            // set or stay where it is.
            store().setColor(brick, {1, 2, 3, static_cast<uint8_t>(pick(0, 1) ? 255 : 100)});
            break;
        case 1:
            store().setPrint(brick, static_cast<uint16_t>(pick(0, 5)));
            break;
        case 2:
            store().setMaterial(brick, static_cast<uint8_t>(pick(0, 10)));
            break;
        default:
            store().remove(brick, false);
            break;
        }
        if (i % 50 == 0)
            renderer().rebuildDirty(0.5f);
    }
    expectConsistent(renderer(), store());
    // A catalogue loaded anew: the store renumbers its bricks and tells the renderer.
    harness.scene->types.load("Assets/brick/types", "", false);
    // Both calls must come after the load and before the chunks are checked: bricks need their new
    // type numbers, and the mesh starts are indexed by those types.
    store().followCatalogue();
    renderer().uploadSpecialMeshes();
    expectConsistent(renderer(), store());
    store().clear();
    expectConsistent(renderer(), store());
    // clear() leaves emptied chunks queued at most; the settling inside expectConsistent is what
    // guarantees they are gone here.
    EXPECT_TRUE(renderer().chunkList.empty());
}

TEST_F(BrickChunks, RealSavesSettleConsistently) {
    QVL_REQUIRE_TESTDATA();
    for (char const* save : {"BlocklandImporter/House.bls", "BlocklandImporter/Facechild's House.bls",
                             "megadump/Gamemode_Disease/save.bls"}) {
        SCOPED_TRACE(save);
        fs::path path = test::testdataDir() / "bls" / save;
        if (!fs::exists(path)) {
            // A missing save fails the test but does not keep the remaining saves from being
            // checked.
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        // Each save starts from an empty store, so the store's size can be compared with the
        // number of bricks loaded.
        store().clear();
        int loaded = saves::loadBlocklandBuild(store(), harness.scene->types, &harness.scene->prints, path.string(), {},
                                               0, 0, 0);
        ASSERT_GT(loaded, 0);
        EXPECT_EQ(store().size(), static_cast<size_t>(loaded));
        expectConsistent(renderer(), store());
    }
}

} // namespace
} // namespace qvl::render

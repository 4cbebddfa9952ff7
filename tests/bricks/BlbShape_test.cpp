// The ".blb" shape reader: line cursor, numbers, grid, collision boxes, faces and every message.
#include "bricks/BlbShape.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "bricks/BlbReader.h"
#include "bricks/CatalogueLog.h"
#include "support/TestSupport.h"

namespace qvl::bricks {
namespace {

namespace fs = std::filesystem;

// One quad in the file's own axes (z up), with optional colour block.
std::string quad(std::string const& texture, std::string const& colors = "", std::string const& normal = "0 0 1") {
    // The corners go round the quad in order, one line each, and the texture coordinates and
    // normals follow in that same order. A loaded quad comes out as two triangles, so the tests
    // below count 6 vertices for each.
    std::string text =
        texture + "\nPOSITION:\n-1 -1 0.5\n-1 1 0.5\n1 1 0.5\n1 -1 0.5\nUV COORDS:\n0 1\n0 0\n1 0\n1 1\n";
    // The colour lines go in as they are, so the caller has to end the last one with a line break,
    // or "NORMALS:" would run on into it.
    if (!colors.empty())
        text += "COLORS:\n" + colors;
    return text + "NORMALS:\n" + normal + "\n" + normal + "\n" + normal + "\n" + normal + "\n";
}

// The count is the number of strings, not of quads inside them: a string holding two quads still
// counts as one, which FaceGroupsByTexture uses to have one of the two skipped.
std::string section(std::vector<std::string> const& quads) {
    std::string text = "---- top quads:\n" + std::to_string(quads.size()) + "\n\n";
    for (std::string const& q : quads)
        text += q + "\n";
    return text;
}

// The size line reads width, length, height, while load() takes width, height, length. "2 3 1"
// therefore goes with load(text, 2, 1, 3).
std::string const header = "2 2 1\nSPECIALBRICK\n";

// Keeps the result of one load together with its messages, which are copied out because the log
// itself ends with load().
struct Loaded {
    bool ok;
    SpecialBrickType type;
    std::vector<std::string> errors;
};

// The loader gets the sizes through the type, so they are set before the call. The defaults match
// `header`; a text with another size line needs its own sizes passed.
Loaded load(std::string const& text, int width = 2, int height = 1, int length = 2) {
    Loaded result;
    result.type.width = static_cast<uint8_t>(width);
    result.type.height = static_cast<uint8_t>(height);
    result.type.length = static_cast<uint8_t>(length);
    // The log is not handed to the loader, so it has to exist before the call for the messages to
    // land in it.
    test::CatalogueLog log;
    result.ok = loadSpecialBlbText(result.type, text, "p.blb");
    result.errors = log.errors;
    return result;
}

// Covers both line ends, a line of nothing but a tab, and a last line without a line end. Taking
// past the end gives an empty string, not a failure, so a caller that must tell the two apart asks
// atEnd().
TEST(BlbReader, TakeSkipsBlankLinesAndTrims) {
    BlbReader reader("  a \r\n\r\n\t\n b\t\nc");
    EXPECT_EQ(reader.take(), "a");
    EXPECT_EQ(reader.take(), "b");
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.take(), "c");
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.take(), "");
}

// Success hangs on the first word alone: when that is no number the line fails, whereas a bad,
// missing or out-of-range number elsewhere reads as 0.
TEST(BlbReader, TakeFloats) {
    struct Case {
        char const* line;
        bool ok;
        float values[3];
    } const cases[] = {
        {"1 2 3", true, {1, 2, 3}},
        {"1.5e1\t-2   3 99", true, {15, -2, 3}},
        {"1 2", true, {1, 2, 0}},           // missing words read 0
        {"", true, {0, 0, 0}},              // end of file succeeds with zeros
        {"a 1 2", false, {0, 0, 0}},        // first word not a number fails
        {"1 a 2", true, {1, 0, 2}},         // a later one reads 0
        {"5x 2 3", true, {5, 2, 3}},        // the longest number at the start of the word
        {"1e999 nan inf", true, {0, 0, 0}}, // not finite
        {"1e300 -1e39 2", true, {0, 0, 2}}, // beyond the float range
    };
    for (Case const& c : cases) {
        BlbReader reader(c.line);
        // Filled with 7 so that a value the reader left untouched would not pass for the 0 it has
        // to write.
        float values[3] = {7, 7, 7};
        EXPECT_EQ(reader.takeFloats(3, values), c.ok) << c.line;
        // After a failed read the values are not compared, so the zeros in the failing row of the
        // table promise nothing.
        if (c.ok) {
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(values[i], c.values[i]) << c.line << " value " << i;
        }
    }
}

// A count line is one to five digits and nothing else. It checks the form, not the range: "10001"
// passes here and is refused later as too many quads.
TEST(BlbReader, CountLines) {
    for (char const* line : {"0", "1", "12345", "10001"})
        EXPECT_TRUE(isBlbCountLine(line)) << line;
    // Even one trailing space is refused. Lines from BlbReader::take() arrive trimmed, so this
    // matters only to a caller with raw text.
    for (char const* line : {"", "123456", "+1", "-1", "1.0", "1 ", "x"})
        EXPECT_FALSE(isBlbCountLine(line)) << line;
}

// Every message of the reader, each from the smallest file that shows it.
TEST(BlbShape, MalformedFilesTable) {
    std::string const good = quad("TEX:TOP");
    // `errors` is the complete list in order, so an extra or repeated message fails too.
    // `vertices` is 6 for each quad kept: with the second of three quads malformed, the third is
    // not read either and 6 remain, not 12. Messages and success are independent, as a bad
    // collision box or an unknown texture still leaves a loaded shape.
    struct Case {
        char const* what;
        std::string text;
        bool ok;
        std::vector<std::string> errors;
        unsigned vertices;
    } const cases[] = {
        {"no faces at all", header, false, {"p.blb has no faces"}, 0},
        {"bad collision box line",
         header + "1\nx 0 0\n1 1 1\n" + section({good}),
         true,
         {"Invalid collision box in p.blb"},
         6},
        {"box count promising more lines than the file has",
         header + "5000\n0 0 0\n1 1 1\n",
         false,
         {"Invalid collision box in p.blb", "p.blb has no faces"},
         0},
        {"too many quads", header + "quads\n10001\n" + good, false, {"Too many quads on one side of p.blb"}, 0},
        {"10000 quads announced, one there", header + "quads\n10000\n" + good, true, {}, 6},
        {"unknown texture, reported once",
         header + section({quad("TEX:WOOD"), quad("TEX:STONE")}),
         true,
         {"Unknown brick face texture TEX:WOOD in p.blb, drawing it as a side"},
         12},
        {"quad without NORMALS keeps what came before",
         header + section({good, good.substr(0, good.find("NORMALS:")), good}),
         true,
         {"Malformed quad in p.blb, loaded what came before it"},
         6},
        {"only quad malformed",
         header + section({good.substr(0, good.find("UV COORDS:"))}),
         false,
         {"Malformed quad in p.blb, loaded what came before it", "p.blb has no faces"},
         0},
        {"position line starting with a word",
         header + "quads\n1\nTEX:TOP\nPOSITION:\nx 1 1\n",
         false,
         {"Malformed quad in p.blb, loaded what came before it", "p.blb has no faces"},
         0},
        {"header-less fragment", quad("TEX:SIDE") + quad("TEX:SIDE"), false, {"p.blb has no faces"}, 0},
        {"empty file", "", false, {"p.blb has no faces"}, 0},
        {"count that is no number is skipped", header + "quads\n1.0\nquads\n1\n" + good, true, {}, 6},
    };
    for (Case const& c : cases) {
        Loaded loaded = load(c.text);
        EXPECT_EQ(loaded.ok, c.ok) << c.what;
        EXPECT_EQ(loaded.errors, c.errors) << c.what;
        // The mesh is a flat run of floats, so dividing by the floats per vertex gives the vertex
        // count. What a refused load leaves in the mesh is not checked.
        if (c.ok) {
            EXPECT_EQ(loaded.type.meshVertices.size() / floatsPerBrickVertex, c.vertices) << c.what;
        }
    }
}

// Here the message carries the path as it was passed, and it is the only one: a file that cannot
// be opened is not also reported as having no faces.
TEST(BlbShape, MissingFile) {
    test::CatalogueLog log;
    SpecialBrickType type;
    EXPECT_FALSE(loadSpecialBlb(type, "/nonexistent/x.blb"));
    EXPECT_EQ(log.errors, std::vector<std::string>{"Could not open /nonexistent/x.blb"});
}

// The quads come in mixed order but the mesh is sorted by face group, so that one start and one
// count describe each group. No errors are expected, so "TEX:top" and "TEX:PRINTWHATEVER" have to
// be recognised as well.
TEST(BlbShape, FaceGroupsByTexture) {
    Loaded loaded = load(header + section({quad("TEX:PRINT"), quad("TEX:top"), quad("TEX:BOTTOMEDGE"),
                                           quad("TEX:BOTTOMLOOP"), quad("TEX:RAMP"), quad("TEX:SIDE"),
                                           quad("TEX:PRINTWHATEVER"), quad("tex:TOP") + quad("TEX:RAMP")}));
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.errors.empty());
    // The lower-case "tex:" line is no texture line: it is skipped while looking for "TEX:".
    std::array<uint32_t, faceGroupCount> counts{6, 12, 6, 12, 12};
    // The counts add up to 48, which is 8 quads of 6 vertices: the quad under "tex:TOP" added
    // none.
    EXPECT_EQ(loaded.type.faceVertexCount, counts);
    // Each start is the sum of the counts before it: 0, then 6, 6 + 12 = 18, 18 + 6 = 24 and 24 +
    // 12 = 36. The groups leave no gaps.
    std::array<uint32_t, faceGroupCount> firsts{0, 6, 18, 24, 36};
    EXPECT_EQ(loaded.type.faceFirstVertex, firsts);
    EXPECT_TRUE(loaded.type.canTakePrint());
}

TEST(BlbShape, CoordinatesAndColours) {
    // The first corner's red and green lie outside 0 to 1 on purpose, to show that they are
    // clamped.
    std::string colors = "1.7 -0.2 0.5 1\n0 0 0 1\n0 0 0 1\n0 0 0 1\n";
    Loaded loaded = load(header + section({quad("TEX:TOP", colors)}));
    ASSERT_TRUE(loaded.ok);
    auto const& v = loaded.type.meshVertices;
    // File point (-1, -1, 0.5) becomes (1, 0.2, -1); normal (0, 0, 1) becomes (0, 1, 0).
    EXPECT_FLOAT_EQ(v[0], 1);
    // The file's z becomes y, scaled by 0.4 for the height of one unit: 0.5 * 0.4 = 0.2. The
    // file's x changes sign, and its y becomes z.
    EXPECT_FLOAT_EQ(v[1], 0.2f);
    EXPECT_FLOAT_EQ(v[2], -1);
    // The normal starts at float 3 of a vertex, so float 4 is its y.
    EXPECT_FLOAT_EQ(v[4], 1);
    // The colour starts at float 14: red 1.7 is held to 1, green -0.2 to 0, and blue 0.5 stays.
    EXPECT_FLOAT_EQ(v[14], 1);
    EXPECT_FLOAT_EQ(v[15], 0);
    EXPECT_FLOAT_EQ(v[16], 0.5f);
    EXPECT_FALSE(loaded.type.hasTranslucentVertices);

    // Alpha close to 1 counts as opaque, and alpha close to 0 does not count as translucent
    // either. The latter matters because a quad without a colour block gets alpha 0, and a plain
    // shape must not be taken for a translucent one.
    struct Case {
        char const* alpha;
        bool translucent;
    } const cases[] = {{"0.5", true}, {"0.995", false}, {"0.005", false}, {"", false}};
    for (Case const& c : cases) {
        // Just the first corner gets the alpha under test while the other three stay at 1, so a
        // single vertex is enough to make the shape translucent.
        std::string block =
            std::string(c.alpha).empty() ? "" : "1 1 1 " + std::string(c.alpha) + "\n1 1 1 1\n1 1 1 1\n1 1 1 1\n";
        Loaded one = load(header + section({quad("TEX:TOP", block)}));
        ASSERT_TRUE(one.ok) << c.alpha;
        EXPECT_EQ(one.type.hasTranslucentVertices, c.translucent) << c.alpha;
        if (block.empty()) {
            EXPECT_EQ(one.type.meshVertices[17], 0.0f) << "no colour block gives alpha 0";
        }
    }
}

TEST(BlbShape, OccupancyGrid) {
    std::string faces = section({quad("TEX:TOP")});
    // An empty `occupancy` stands for a grid with no empty cell, and also for one that was given
    // up. In the second case the "-" is the last character of the last block, which is cell w 0, h
    // 0, l 0, and so the first entry is false.
    struct Case {
        char const* what;
        std::string grid;
        std::vector<bool> occupancy;
    } const cases[] = {
        // width 2, height 2, length 2: blocks for l = 1 then l = 0, rows top first, w = 1 first.
        {"only filled cells", "uu\ndd\n\nXb\nXX\n", {}},
        {"one empty cell", "uu\ndd\n\nXb\nX-\n", {false, true, true, true, true, true, true, true}},
        {"short line stops the grid", "uu\nd\n\nXX\nX-\n", {}},
        {"bad character stops the grid", "uu\ndd\n\nXa\nX-\n", {}},
    };
    for (Case const& c : cases) {
        // The second line has to be SPECIAL for the grid to be read.
        Loaded loaded = load("2 2 2\nSPECIAL\n" + c.grid + faces, 2, 2, 2);
        // A broken grid does not refuse the shape: the faces after it are still found and loaded.
        ASSERT_TRUE(loaded.ok) << c.what;
        EXPECT_EQ(loaded.type.occupancy, c.occupancy) << c.what;
    }
    // The bit numbering: width 2, height 1, length 3, cell (w 1, h 0, l 2) is bit 5.
    Loaded shaped = load("2 3 1\nSPECIAL\n-X\nXX\nXX\n" + faces, 2, 1, 3);
    ASSERT_TRUE(shaped.ok);
    // Has to hold before entry 5 is read below, so it ends the test on failure.
    ASSERT_EQ(shaped.type.occupancy.size(), 6u);
    // The first grid line is the block for l = 2 and starts at w = 1, so its "-" is that cell.
    // With height 1 the number is 1 + 2 * 2 = 5.
    EXPECT_FALSE(shaped.type.occupancy[5]);
    EXPECT_FALSE(shaped.type.isCellFilled(1, 0, 2));
    EXPECT_TRUE(shaped.type.isCellFilled(0, 0, 2));
    // w = 2 is outside a width of 2 and has to read as not filled. Without a range check it would
    // land on entry 2, a filled cell of the next row.
    EXPECT_FALSE(shaped.type.isCellFilled(2, 0, 0));
    // SPECIALBRICK has no grid: the same lines are unrelated text.
    Loaded noGrid = load("2 3 1\nSPECIALBRICK\n-X\nXX\nXX\n" + faces, 2, 1, 3);
    ASSERT_TRUE(noGrid.ok);
    EXPECT_TRUE(noGrid.type.occupancy.empty());
}

// The box count picks the kind of shape: none gives a convex hull of the faces, one centred box a
// plain box, and a box off centre a compound that carries the offset.
TEST(BlbShape, CollisionShapes) {
    std::string faces = section({quad("TEX:TOP")});
    {
        Loaded hull = load(header + "0\n" + faces);
        ASSERT_TRUE(hull.ok);
        auto* shape = dynamic_cast<btConvexHullShape*>(hull.type.collisionShape.get());
        ASSERT_NE(shape, nullptr);
        // The hull takes the mesh vertices as they are, so the two corners shared by the quad's
        // triangles count twice: 6 points for 4 corners.
        EXPECT_EQ(shape->getNumPoints(), 6);
        EXPECT_FLOAT_EQ(shape->getMargin(), 0.01f);
    }
    {
        // The first line of a box is its centre, the second its full size in the file's axes. Size
        // 2 4 1 gives half extents of 2 / 2 = 1 in x, 1 * 0.4 / 2 = 0.2 in y and 4 / 2 = 2 in z.
        Loaded box = load(header + "1\n0 0 0\n2 4 1\n" + faces);
        ASSERT_TRUE(box.ok);
        auto* shape = dynamic_cast<btBoxShape*>(box.type.collisionShape.get());
        ASSERT_NE(shape, nullptr);
        btVector3 half = shape->getHalfExtentsWithMargin();
        EXPECT_NEAR(half.x(), 1, 1e-5);
        EXPECT_NEAR(half.y(), 0.2, 1e-5);
        EXPECT_NEAR(half.z(), 2, 1e-5);
        EXPECT_TRUE(box.type.collisionChildren.empty());
    }
    {
        // A btBoxShape has no position of its own, so the centre at 0.5 needs a compound around
        // it. The child then sits at y = 0.5 * 0.4 = 0.2.
        Loaded compound = load(header + "1\n0 0 0.5\n2 2 1\n" + faces);
        ASSERT_TRUE(compound.ok);
        auto* shape = dynamic_cast<btCompoundShape*>(compound.type.collisionShape.get());
        ASSERT_NE(shape, nullptr);
        ASSERT_EQ(shape->getNumChildShapes(), 1);
        EXPECT_NEAR(shape->getChildTransform(0).getOrigin().y(), 0.2, 1e-5);
        ASSERT_EQ(compound.type.collisionChildren.size(), 1u);
        // A Bullet compound holds plain pointers to its children and does not delete them, so the
        // type has to own them in collisionChildren.
        EXPECT_EQ(shape->getChildShape(0), compound.type.collisionChildren[0].get());
    }
    {
        // Many points: the hull is reduced.
        std::vector<std::string> quads;
        // Twenty quads at different heights have 80 distinct corners, so dropping repeated points
        // alone would not bring the hull down to 64.
        for (int i = 0; i < 20; i++) {
            std::string z = std::to_string(0.1 * i);
            quads.push_back("TEX:SIDE\nPOSITION:\n-1 -1 " + z + "\n-1 1 " + z + "\n1 1 " + z + "\n1 -1 " + z +
                            "\nUV COORDS:\n0 1\n0 0\n1 0\n1 1\nNORMALS:\n0 0 1\n0 0 1\n0 0 1\n0 0 1\n");
        }
        Loaded many = load(header + section(quads));
        ASSERT_TRUE(many.ok);
        auto* shape = dynamic_cast<btConvexHullShape*>(many.type.collisionShape.get());
        ASSERT_NE(shape, nullptr);
        EXPECT_LE(shape->getNumPoints(), 64);
        EXPECT_GT(shape->getNumPoints(), 0);
    }
}

// A body that holds the shape keeps it, and a compound's children, alive after the type died.
TEST(BlbShape, CollisionShapeOutlivesItsType) {
    std::shared_ptr<btCollisionShape> held;
    {
        Loaded compound = load(header + "2\n0 0 0.5\n2 2 1\n0 0 -0.5\n2 2 1\n" + section({quad("TEX:TOP")}));
        ASSERT_TRUE(compound.ok);
        // Only the compound is copied here. The type and its collisionChildren go at the end of
        // this block, so the shared pointer itself has to keep the children alive.
        held = compound.type.collisionShape;
    }
    auto* shape = dynamic_cast<btCompoundShape*>(held.get());
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->getNumChildShapes(), 2);
    btVector3 min, max;
    // Reads the child through the compound's plain pointer, which would dangle if the children had
    // died with the type.
    shape->getChildShape(1)->getAabb(shape->getChildTransform(1), min, max);
    // The second box is centred at -0.5 * 0.4 = -0.2 with half height 0.2, so its top is at 0. The
    // tolerance leaves room for the collision margin.
    EXPECT_NEAR(max.y(), 0, 0.05);
}

TEST(BlbShape, AppendTriangle) {
    // Sets just the y of the normal, because the triangles below lie flat and its sign decides
    // which way they should face.
    auto corner = [](float x, float y, float z, float u, float v, float ny = 1) {
        BlbVertex vertex;
        vertex.position[0] = x;
        vertex.position[1] = y;
        vertex.position[2] = z;
        vertex.normal[1] = ny;
        vertex.uv[0] = u;
        vertex.uv[1] = v;
        return vertex;
    };
    std::vector<float> out;
    // Two corners coincide, so the triangle has no area and no direction to face; it is dropped
    // and not written.
    std::array<BlbVertex, 3> degenerate{corner(0, 0, 0, 0, 0), corner(0, 0, 0, 1, 0), corner(1, 0, 0, 0, 1)};
    appendTriangle(out, degenerate);
    EXPECT_TRUE(out.empty());

    // Winding (0,0,0), (0,0,1), (1,0,0) faces +y, as the normals do: kept as it is.
    std::array<BlbVertex, 3> up{corner(0, 0, 0, 0, 0), corner(0, 0, 1, 0, 1), corner(1, 0, 0, 1, 0)};
    appendTriangle(out, up);
    ASSERT_EQ(out.size(), 54u);
    // A vertex takes 18 floats, so three make 54 and the second one starts at 18.
    EXPECT_EQ(out[18 + 2], 1); // second vertex still (0,0,1)

    // The same winding with normals pointing down: corners 1 and 2 exchanged.
    out.clear();
    std::array<BlbVertex, 3> down{corner(0, 0, 0, 0, 0, -1), corner(0, 0, 1, 0, 1, -1), corner(1, 0, 0, 1, 0, -1)};
    appendTriangle(out, down);
    ASSERT_EQ(out.size(), 54u);
    EXPECT_EQ(out[18 + 0], 1);
    // The exchange happens in the caller's array as well, so the corners must not be expected in
    // their old order after the call.
    EXPECT_EQ(down[1].position[0], 1);

    // Equal texture coordinates: the tangent and bitangent still are unit vectors.
    out.clear();
    // With no change in the texture coordinates there is no direction to derive a tangent from,
    // and dividing by their zero determinant would give values that are not finite.
    std::array<BlbVertex, 3> flat{corner(0, 0, 0, 0.5f, 0.5f), corner(0, 0, 1, 0.5f, 0.5f),
                                  corner(1, 0, 0, 0.5f, 0.5f)};
    appendTriangle(out, flat);
    ASSERT_EQ(out.size(), 54u);
    // The tangent starts at float 6 and the bitangent at float 9 of the first vertex.
    for (int base : {6, 9}) {
        float length = std::sqrt(out[base] * out[base] + out[base + 1] * out[base + 1] + out[base + 2] * out[base + 2]);
        EXPECT_NEAR(length, 1, 1e-5);
    }
}

// Every real shape file of the test data: the special ones load with faces and a collision
// shape, the header-less fragments are refused without a crash.
TEST(BlbShape, RealFiles) {
    QVL_REQUIRE_TESTDATA();
    // The sizes are in the order width, height, length, as the type needs them before the load.
    // `occupancy` is true just for shapes whose grid has an empty cell, since a completely filled
    // grid is not stored.
    struct Case {
        char const* file;
        int width, height, length;
        bool ok;
        bool translucent;
        bool occupancy;
        bool print;
    } const cases[] = {
        {"BlocklandImporter/1x1round.blb", 1, 3, 1, true, false, false, false},
        {"BlocklandImporter/3x3rampUpCorner.blb", 3, 3, 3, true, false, true, false},
        {"BLS2OBJ/-45° Ramp 2x Print.blb", 2, 3, 2, true, false, false, true},
        {"BLS2OBJ/1x4x5 Window.blb", 4, 15, 1, true, true, false, false},
        {"BLS2OBJ/32x32 Road X.blb", 32, 1, 32, true, false, false, false},
        {"BlocklandImporter/2x2FPrint.blb", 2, 1, 2, true, false, false, true},
        {"BlocklandImporter/vehicleSpawn.blb", 8, 1, 8, true, false, false, false},
        {"BlocklandImporter/pineTree.blb", 6, 22, 6, true, false, true, false},
        {"Brick_Illogic/16bit128KiBRAM.blb", 16, 1, 16, true, false, false, true},
        {"BlocklandImporter/1x1x5spike.blb", 1, 1, 1, false, false, false, false},
        {"Brick_Illogic/gatemaker_output2.blb", 1, 1, 1, false, false, false, false},
    };
    for (Case const& c : cases) {
        SpecialBrickType type;
        type.width = static_cast<uint8_t>(c.width);
        type.height = static_cast<uint8_t>(c.height);
        type.length = static_cast<uint8_t>(c.length);
        test::CatalogueLog log;
        bool ok = loadSpecialBlb(type, (test::testdataDir() / "blb" / c.file).string());
        EXPECT_EQ(ok, c.ok) << c.file;
        if (!c.ok)
            continue;
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(log.errors.empty()) << c.file << ": " << log.errors.front();
        EXPECT_GT(type.meshVertices.size(), 0u) << c.file;
        EXPECT_NE(type.collisionShape, nullptr) << c.file;
        EXPECT_EQ(type.hasTranslucentVertices, c.translucent) << c.file;
        EXPECT_EQ(!type.occupancy.empty(), c.occupancy) << c.file;
        EXPECT_EQ(type.canTakePrint(), c.print) << c.file;
        for (float value : type.meshVertices)
            ASSERT_TRUE(std::isfinite(value)) << c.file;
    }
}

// Every shipped print brick carries its print on a face at least as broad as each of its box's
// sides (the top of a plate, a ramp's slope, a tall brick's broad side): a print squashed onto a
// narrow end of the brick reads as a smear.
TEST(BlbShape, ShippedPrintBricksPrintOnABroadFace) {
    fs::path const folder = test::sourceDir() / "game/Assets/brick/types/prints";
    size_t bricks = 0;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".blb")
            continue;
        // Puts the file's name on each failure below, including those from checks that have no
        // message of their own.
        SCOPED_TRACE(entry.path().filename().string());
        bricks++;
        // The sizes are left unset, as the test measures the box from the mesh itself.
        SpecialBrickType type;
        ASSERT_TRUE(loadSpecialBlb(type, entry.path().string()));
        ASSERT_TRUE(type.canTakePrint());
        auto corner = [&](size_t index) {
            float const* at = &type.meshVertices[index * floatsPerBrickVertex];
            return glm::dvec3(at[0], at[1], at[2]);
        };
        // Starts inside out, so the first vertex replaces both limits.
        glm::dvec3 low(1e9), high(-1e9);
        for (size_t vertex = 0; vertex < type.meshVertices.size() / floatsPerBrickVertex; vertex++) {
            low = glm::min(low, corner(vertex));
            high = glm::max(high, corner(vertex));
        }
        auto uv = [&](size_t index) {
            float const* at = &type.meshVertices[index * floatsPerBrickVertex + 12];
            return glm::dvec2(at[0], at[1]);
        };
        double printArea = 0;
        // The print faces are one unbroken run of the mesh, so the start and count of that group
        // are enough to visit them, three vertices to a triangle.
        size_t const first = type.faceFirstVertex[facePrint];
        for (size_t vertex = first; vertex + 3 <= first + type.faceVertexCount[facePrint]; vertex += 3) {
            glm::dvec3 const along1 = corner(vertex + 1) - corner(vertex), along2 = corner(vertex + 2) - corner(vertex);
            // The cross product of two edges is as long as the parallelogram they span, and half
            // of that is the triangle. The sum covers print faces made of several quads.
            printArea += glm::length(glm::cross(along1, along2)) / 2;
            // Read from outside, not mirrored: with v running down the picture, the direction of
            // growing v crossed with that of growing u points out of the face.
            glm::dvec2 const step1 = uv(vertex + 1) - uv(vertex), step2 = uv(vertex + 2) - uv(vertex);
            // Solves the two edges for the directions in which u and v grow. Corners (1,0,-1),
            // (1,0,1), (-1,0,1) with coordinates (0,1), (0,0), (1,0) give determinant 1, u along
            // (-2,0,0) and v along (0,0,-2). Their cross product, v first, is (0,4,0), which
            // agrees with a normal of (0,1,0).
            double const determinant = step1.x * step2.y - step2.x * step1.y;
            glm::dvec3 const towardsU = (along1 * step2.y - along2 * step1.y) / determinant;
            glm::dvec3 const towardsV = (along2 * step1.x - along1 * step2.x) / determinant;
            float const* normal = &type.meshVertices[vertex * floatsPerBrickVertex + 3];
            EXPECT_GT(glm::dot(glm::cross(towardsV, towardsU), glm::dvec3(normal[0], normal[1], normal[2])), 0)
                << "mirrored";
        }
        glm::dvec3 const size = high - low;
        // These are the two upright sides of the box; the top, x times z, is left out. A 2 x 2
        // plate 0.4 high has sides of 0.8, which a print of 4 on its top easily exceeds.
        double const broadest = std::max(size.x * size.y, size.y * size.z);
        EXPECT_GE(printArea, broadest * 0.99) << size.x << " x " << size.y << " x " << size.z;
    }
    // Keeps the test from passing on a folder where few or no shapes were found.
    EXPECT_GE(bricks, 7u);
}

} // namespace
} // namespace qvl::bricks

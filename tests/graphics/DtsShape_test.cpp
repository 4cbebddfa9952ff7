#include "graphics/DtsShape.h"

#include <cstring>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "graphics/DtsReading.h"
#include "graphics/DtsTestShape.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

using test::DtsTestShape;

using ReadResult = test::DtsReadResult;

ReadResult readBytes(std::string const& bytes) { return test::readDtsBytes(bytes); }

std::string words(std::vector<uint32_t> const& values) {
    std::string out;
    for (uint32_t value : values)
        DtsTestShape::put32(out, value);
    return out;
}

// The one error line of a refused file.
void expectRefused(std::string const& bytes, std::string const& message) {
    ReadResult result = readBytes(bytes);
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.errors.size(), 1u) << message;
    EXPECT_EQ(result.errors[0], message);
}

TEST(DtsShape, HeaderChecks) {
    std::string valid = DtsTestShape::quad().bytes();
    uint32_t total = static_cast<uint32_t>((valid.size() - 16 - DtsTestShape::quad().tail().size()) / 4);
    struct Case {
        std::string bytes;
        std::string message;
    };
    std::string tooLong = valid;
    DtsTestShape::put32(tooLong, 0);
    Case const cases[] = {
        {std::string(15, '\0'), "x.dts is too short to be a DTS shape"},
        {words({24, 0, 0, 0}), "x.dts: ran off the end of the file"},
        // Only the low byte of the version word counts.
        {words({0xABCDEF18u, 0, 0, 0}), "x.dts: ran off the end of the file"},
        {words({23, 0, 0, 0}), "x.dts is a version 23 DTS shape, only version 24 can be read"},
        {words({0x1FF, 0, 0, 0}), "x.dts is a version 255 DTS shape, only version 24 can be read"},
        {words({24, 2, 2, 1}) + words({0, 0}), "x.dts has a DTS header that points outside of the file"},
        {words({24, 2, 0, 3}) + words({0, 0, 0}), "x.dts has a DTS header that points outside of the file"},
        {words({24, 3, 0, 0}) + words({0, 0}), "x.dts has a DTS header that points outside of the file"},
        {words({24, 0xFFFFFFFFu, 0, 0}), "x.dts has a DTS header that points outside of the file"},
        // The buffer area fills the file exactly: the tail is empty.
        {valid.substr(0, 16 + 4 * size_t(total)), "x.dts has a nonsense number of sequences"},
    };
    for (Case const& c : cases)
        expectRefused(c.bytes, c.message);
    EXPECT_TRUE(readBytes(valid).ok);
    // Bytes after the material list are ignored.
    EXPECT_TRUE(readBytes(tooLong).ok);
}

TEST(DtsShape, ReadsWhatTheWriterWrote) {
    DtsTestShape shape = DtsTestShape::quad();
    shape.nodes.push_back({shape.name("Child"), 0, {1, 2, 3}, {32767, 0, 0, 0}});
    shape.rotationKeys.push_back({0, 16384, 0, 16384});
    shape.translationKeys.push_back({4, 5, 6});
    shape.sequences.push_back({shape.name("wave"), 3, 0.5f, 0, 0, {0x2}, {0xFFFFFFFFu, 0xFFFFFFFFu}});
    ReadResult result = readBytes(shape.bytes());
    ASSERT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors[0]);
    DtsShapeData const& data = result.shape;
    ASSERT_EQ(data.nodes.size(), 2u);
    EXPECT_EQ(data.nameOf(data.nodes[1].name), "Child");
    EXPECT_EQ(data.nodes[1].parent, 0);
    EXPECT_FLOAT_EQ(data.nodes[1].translation.z, 3);
    // x, y and z are negated on reading; w is kept.
    EXPECT_FLOAT_EQ(data.nodes[1].rotation.x, -1);
    EXPECT_FLOAT_EQ(data.nodes[1].rotation.w, 0);
    ASSERT_EQ(data.nodeRotations.size(), 1u);
    EXPECT_NEAR(data.nodeRotations[0].y, -16384.0f / 32767, 1e-6);
    EXPECT_NEAR(data.nodeRotations[0].w, 16384.0f / 32767, 1e-6);
    EXPECT_FLOAT_EQ(data.nodeTranslations[0].y, 5);
    ASSERT_EQ(data.sequences.size(), 1u);
    DtsSequenceData const& sequence = data.sequences[0];
    EXPECT_EQ(data.nameOf(sequence.name), "wave");
    EXPECT_EQ(sequence.numKeyframes, 3);
    EXPECT_FLOAT_EQ(sequence.duration, 0.5f);
    // Sets are sized to the node count; bits past it are ignored.
    EXPECT_EQ(sequence.rotationMatters.size(), 2u);
    EXPECT_EQ(sequence.rotationMatters.members(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(sequence.translationMatters.members(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(data.materials, (std::vector<std::string>{"wood"}));
    ASSERT_EQ(data.meshes.size(), 1u);
    EXPECT_EQ(data.meshes[0].vertices.size(), 4u);
    EXPECT_EQ(data.meshes[0].indices.size(), 6u);
    EXPECT_EQ(data.subShapeNumObjects, (std::vector<int32_t>{1}));
    EXPECT_EQ(data.nameOf(-1), "");
    EXPECT_EQ(data.nameOf(static_cast<int32_t>(data.names.size())), "");
}

TEST(DtsShape, CountChecks) {
    struct Case {
        int position;
        int32_t count;
        std::string message; // empty: the count passes (and the read fails later for want of data)
    };
    Case const cases[] = {
        {0, -1, "x.dts: a nonsense number of nodes (-1)"},
        {0, 65537, "x.dts: a nonsense number of nodes (65537)"},
        {3, 4096, ""},
        {3, 4097, "x.dts: a nonsense number of sub shapes (4097)"},
        {5, 4194305, "x.dts: a nonsense number of rotation keys (4194305)"},
        {9, 1048577, "x.dts: a nonsense number of scale keys (1048577)"},
        {16, 65537, "x.dts: a nonsense number of names (65537)"},
    };
    for (Case const& c : cases) {
        DtsTestShape shape = DtsTestShape::quad();
        shape.countOverrides = {{c.position, c.count}};
        ReadResult result = readBytes(shape.bytes());
        EXPECT_FALSE(result.ok);
        ASSERT_EQ(result.errors.size(), 1u);
        if (c.message.empty()) {
            EXPECT_EQ(result.errors[0].find("nonsense"), std::string::npos) << result.errors[0];
        } else {
            EXPECT_EQ(result.errors[0], c.message);
        }
    }
}

// Counts within their limits that the file's bytes cannot hold are refused before anything is
// sized from them.
TEST(DtsShape, CountsBeyondTheBytesLeftAreRefused) {
    for (int position : {0, 1, 3, 5, 6, 14, 15, 16}) {
        DtsTestShape shape = DtsTestShape::quad();
        int32_t limit = position == 3 || position == 14 ? 4096 : position == 5 || position == 6 ? 4194304 : 65536;
        shape.countOverrides = {{position, limit}};
        ReadResult result = readBytes(shape.bytes());
        EXPECT_FALSE(result.ok);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors[0], "x.dts: ran off the end of the file") << position;
    }
}

TEST(DtsShape, GuardsWrapInTheNarrowAreas) {
    for (int32_t count : {201, 65537}) {
        test::DtsAreas areas;
        for (int32_t i = 0; i < count; i++)
            areas.guard();
        std::string file = DtsTestShape::assemble(areas, "");
        auto const* data = reinterpret_cast<unsigned char const*>(file.data());
        uint32_t words[3];
        std::memcpy(words, data + 4, 12);
        DtsStream stream(data + 16, words[0], words[1], words[2]);
        for (int32_t i = 0; i < count; i++)
            stream.checkGuard("here");
        EXPECT_FALSE(stream.failed()) << stream.error();
        EXPECT_EQ(stream.guards(), count);
        stream.checkGuard("the end");
        EXPECT_EQ(stream.error(), "ran off the end of the file");
    }
    // A guard out of step names where it was met.
    test::DtsAreas areas;
    areas.i32(0);
    areas.i16(0);
    areas.u8(1);
    std::string file = DtsTestShape::assemble(areas, "");
    DtsStream stream(reinterpret_cast<unsigned char const*>(file.data()) + 16, 3, 1, 2);
    stream.checkGuard("the nodes");
    EXPECT_EQ(stream.error(), "file is not laid out the way a version 24 shape should be, at the nodes");
    // Failure is sticky: later reads give 0 and keep the first message.
    EXPECT_EQ(stream.get32(), 0);
    EXPECT_FALSE(stream.sane(1, 10, "things"));
    EXPECT_EQ(stream.error(), "file is not laid out the way a version 24 shape should be, at the nodes");
}

TEST(DtsShape, BrokenLayoutIsFoundByTheGuards) {
    DtsTestShape extra = DtsTestShape::quad();
    extra.countOverrides = {{2, 1}}; // one decal that is not there: the areas fall out of step
    expectRefused(extra.bytes(), "x.dts: file is not laid out the way a version 24 shape should be, at the decals");
}

TEST(DtsShape, NamesAndTail) {
    DtsTestShape unterminated = DtsTestShape::quad();
    unterminated.unterminatedLastName = true;
    expectRefused(unterminated.bytes(), "x.dts: ran off the end of the file");

    DtsTestShape noMaterials = DtsTestShape::quad();
    noMaterials.materials.clear();
    ReadResult result = readBytes(noMaterials.bytes());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.shape.materials.empty());

    DtsTestShape shape = DtsTestShape::quad();
    std::string tail = shape.tail();
    std::string noList = words({0});
    expectRefused(DtsTestShape::quad().bytes().substr(0, shape.bytes().size() - tail.size()) + noList,
                  "x.dts is missing its material list");
    std::string body = shape.bytes().substr(0, shape.bytes().size() - tail.size());
    expectRefused(body + words({5000}), "x.dts has a nonsense number of sequences");
    expectRefused(body + noList + "\x01" + words({4097}), "x.dts has a nonsense number of materials");
    expectRefused(body + noList + "\x01" + words({1}) + "\x09" + "wood",
                  "x.dts ends in the middle of its material names");
    expectRefused(body + noList + "\x01" + words({1}), "x.dts ends in the middle of its material names");
}

TEST(DtsShape, SequenceChecks) {
    struct Case {
        int32_t keyframes;
        std::vector<uint32_t> bits;
        bool ok;
    };
    Case const cases[] = {
        {0, {}, true},
        {1048576, {}, true},
        {1048577, {}, false},
        {-1, {}, false},
    };
    for (Case const& c : cases) {
        DtsTestShape shape = DtsTestShape::quad();
        shape.sequences.push_back({shape.name("s"), c.keyframes, 1, 0, 0, c.bits, {}});
        ReadResult result = readBytes(shape.bytes());
        EXPECT_EQ(result.ok, c.ok) << c.keyframes;
        if (!c.ok) {
            EXPECT_EQ(result.errors, (std::vector<std::string>{"x.dts has a sequence that could not be read"}));
        }
    }
    // A set of 65537 words is refused although the words are there.
    DtsTestShape shape = DtsTestShape::quad();
    shape.sequences.push_back({shape.name("s"), 1, 1, 0, 0, std::vector<uint32_t>(65537, 0), {}});
    EXPECT_FALSE(readBytes(shape.bytes()).ok);
    shape.sequences[0].rotationBits.resize(65536);
    EXPECT_TRUE(readBytes(shape.bytes()).ok);
    // A sequence cut short.
    shape = DtsTestShape::quad();
    shape.sequences.push_back({shape.name("s"), 1, 1, 0, 0, {}, {}});
    std::string full = shape.bytes();
    std::string tail = shape.tail();
    expectRefused(full.substr(0, full.size() - tail.size() + 40), "x.dts has a sequence that could not be read");
}

TEST(DtsShape, NonFiniteFloatsReadAsZero) {
    DtsTestShape shape = DtsTestShape::quad();
    shape.nodes[0].translation = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2};
    shape.details[0].size = -std::numeric_limits<float>::infinity();
    shape.sequences.push_back({shape.name("s"), 2, std::numeric_limits<float>::quiet_NaN(), 0, 0, {}, {}});
    ReadResult result = readBytes(shape.bytes());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.shape.nodes[0].translation.x, 0);
    EXPECT_EQ(result.shape.nodes[0].translation.y, 0);
    EXPECT_EQ(result.shape.nodes[0].translation.z, 2);
    EXPECT_EQ(result.shape.details[0].size, 0);
    EXPECT_EQ(result.shape.sequences[0].duration, 0);
}

TEST(DtsShape, FilesThatCannotBeShapes) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.dts");
    test::writeFile(dir / "huge.dts", "");
    std::filesystem::resize_file(dir / "huge.dts", maxDtsFileBytes + 1); // sparse: costs nothing
    std::pair<std::string, std::string> const cases[] = {
        {(dir / "none.dts").string(), "Could not open DTS file "},
        {(dir / "folder.dts").string(), "Could not open DTS file "},
        {"/dev/zero", "Could not open DTS file "},
        {(dir / "huge.dts").string(), ""},
    };
    for (auto const& [path, prefix] : cases) {
        test::LogCapture log;
        DtsShapeData shape;
        EXPECT_FALSE(readShape(path, shape));
        std::string expected = prefix.empty() ? path + " is too large to be a DTS shape" : prefix + path;
        EXPECT_EQ(log.errors(), (std::vector<std::string>{expected}));
    }
}

} // namespace
} // namespace qvl::graphics

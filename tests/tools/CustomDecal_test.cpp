/*
 * Checks how packed images are turned back into pixels and how picture files are listed. Test
 * pixels come from a fixed formula, are packed with zlib and go through both decompress, which
 * hands the pixels back, and unpacks, which only answers yes or no; the two have to agree.
 * Refusals come in two sorts: a request with impossible sizes leaves the caller's buffer alone,
 * while bad data empties it. The listing test works on relative paths, so it moves into a
 * temporary folder before it makes any files.
 */
#include "tools/CustomDecal.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

namespace fs = std::filesystem;

// Four bytes a pixel from a fixed formula: index 40 gives 280 + 3 = 283, stored as 27. The index /
// 13 part keeps the bytes from simply repeating every 256. The Python script further down repeats
// this formula, so the two must change together.
std::vector<unsigned char> pattern(uint32_t width, uint32_t height) {
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    for (size_t index = 0; index < pixels.size(); index++)
        pixels[index] = static_cast<unsigned char>((index * 7 + index / 13) % 256);
    return pixels;
}

// compress2 uses length both ways: it goes in as the room available, which compressBound makes
// enough for the worst case, and comes out as the bytes written. Without the resize the stream
// would carry unused bytes at its end.
std::string pack(std::vector<unsigned char> const& bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    EXPECT_EQ(
        compress2(reinterpret_cast<Bytef*>(out.data()), &length, bytes.data(), static_cast<uLong>(bytes.size()), 6),
        Z_OK);
    out.resize(length);
    return out;
}

bool unpack(std::string const& packed, uint32_t width, uint32_t height, std::vector<unsigned char>& out) {
    return CustomDecal::decompress(reinterpret_cast<unsigned char const*>(packed.data()), packed.size(), width, height,
                                   out);
}

// The server's check, which keeps no pixels, answers as decompress does.
bool unpacks(std::string const& packed, uint32_t width, uint32_t height) {
    return CustomDecal::unpacks(reinterpret_cast<unsigned char const*>(packed.data()), packed.size(), width, height);
}

// Requests that cannot be an image leave the caller's buffer alone, since a caller may still
// hold the last good image there.
TEST(CustomDecalUnpack, RefusedSizesLeaveTheBufferAsItWas) {
    // A valid stream for 4 by 4, so in the rows that use it only the width or height can be the
    // cause of the refusal.
    std::string const good = pack(pattern(4, 4));
    std::string const tooLong(CustomDecal::maxPackedBytes + 1, 'x');
    struct Case {
        char const* what;
        std::string packed;
        uint32_t width, height;
    } const cases[] = {
        {"66561 packed bytes", tooLong, 4, 4}, {"width 0", good, 0, 4},      {"height 0", good, 4, 0},
        {"width 129", good, 129, 4},           {"height 200", good, 4, 200}, {"no data", std::string(), 4, 4},
    };
    for (Case const& test : cases) {
        // Three marker bytes stand in for an earlier image, so both clearing and overwriting would
        // show.
        std::vector<unsigned char> buffer{1, 2, 3};
        EXPECT_FALSE(unpack(test.packed, test.width, test.height, buffer)) << test.what;
        EXPECT_EQ(buffer, (std::vector<unsigned char>{1, 2, 3})) << test.what;
        EXPECT_FALSE(unpacks(test.packed, test.width, test.height)) << test.what;
    }
}

TEST(CustomDecalUnpack, DataOfAnyOtherSizeFailsAndEmptiesTheBuffer) {
    uint32_t const width = 8, height = 5;
    std::vector<unsigned char> pixels = pattern(width, height);
    // 8 by 5 pixels need 160 bytes. This stream holds 159 and the next 161, and both are well
    // formed, so only the length check can refuse them.
    std::vector<unsigned char> shortBy1(pixels.begin(), pixels.end() - 1);
    std::vector<unsigned char> longBy1 = pixels;
    longBy1.push_back(9);
    std::string corrupt = pack(pixels);
    // Flips four bits of one byte halfway through the stream, leaving its length as it was.
    corrupt[corrupt.size() / 2] ^= 0x55;
    for (std::string const& packed : {pack(shortBy1), pack(longBy1), corrupt, std::string("not zlib")}) {
        std::vector<unsigned char> buffer{1, 2, 3};
        EXPECT_FALSE(unpack(packed, width, height, buffer));
        EXPECT_TRUE(buffer.empty());
        EXPECT_FALSE(unpacks(packed, width, height));
    }
    // A failed stream leaves nothing behind for the next one, on the thread's kept stream.
    EXPECT_TRUE(unpacks(pack(pixels), width, height));
    // These reads must come after the failures above, since they show that a failed stream does
    // not spoil the next. The buffer is then used again, growing from 160 bytes to 65536 for the
    // largest image.
    std::vector<unsigned char> buffer;
    ASSERT_TRUE(unpack(pack(pixels), width, height, buffer));
    EXPECT_EQ(buffer, pixels);
    // The largest image with the largest packed form taken.
    std::vector<unsigned char> largest = pattern(128, 128);
    ASSERT_TRUE(unpack(pack(largest), 128, 128, buffer));
    EXPECT_EQ(buffer, largest);
    EXPECT_TRUE(unpacks(pack(largest), 128, 128));
    // One row fewer makes 65024 bytes, so the stream holds 512 too many and is refused, not cut
    // short.
    EXPECT_FALSE(unpacks(pack(largest), 128, 127));
}

// Streams another tool made: Python's zlib at its fastest and its best level.
TEST(CustomDecalUnpack, UnpacksStreamsOfPythonsZlib) {
    test::TempDir folder;
    uint32_t const width = 96, height = 64;
    for (int level : {1, 9}) {
        fs::path out = folder / ("packed" + std::to_string(level));
        // The sizes and the formula must match width, height and pattern above, as the result is
        // compared with pattern's bytes. With -c, the first argument after the script is
        // sys.argv[1], here the output path.
        std::string script = "import zlib,sys\n"
                             "w,h,level=96,64," +
                             std::to_string(level) +
                             "\n"
                             "data=bytes(((i*7+i//13)%256) for i in range(w*h*4))\n"
                             "open(sys.argv[1],'wb').write(zlib.compress(data,level))\n";
        test::ProcessResult result = test::runProcess(QVL_PYTHON, {"-c", script, out.string()}, folder.path());
        ASSERT_EQ(result.exitStatus, 0) << "python3 could not write the stream: " << result.output;
        std::vector<unsigned char> buffer;
        ASSERT_TRUE(unpack(test::readFile(out), width, height, buffer)) << "level " << level;
        EXPECT_EQ(buffer, pattern(width, height)) << "level " << level;
        EXPECT_TRUE(unpacks(test::readFile(out), width, height)) << "level " << level;
    }
}

TEST(CustomDecalFiles, ListsPicturesByLowerCasedNameOnly) {
    test::TempDir folder;
    test::ScopedCurrentPath inside(folder.path());
    EXPECT_TRUE(CustomDecal::listImages(CustomDecal::face).empty()); // no folder
    // A folder whose name ends like a picture's must be left out of the list. Making it also
    // creates Custom/faces.
    fs::create_directories("Custom/faces/sub.png");
    fs::create_directories("Custom/shirts");
    // Each file holds just "x", so listing goes by the name and never needs a real picture. Only
    // the last ending counts: face.PNG.txt is left out, while Face.PNG is taken despite its
    // capitals.
    for (char const* name : {"b.png", "A.png", "d.jpg", "face.PNG.txt", "Face.PNG", "x.jpeg", "notes.txt", "y.gif"})
        test::writeFile(fs::path("Custom/faces") / name, "x");
    // The target is relative to the link's own folder. This link leads to a file and is listed;
    // the next one leads nowhere and is not.
    fs::create_symlink("b.png", "Custom/faces/link.png");
    fs::create_symlink("missing.png", "Custom/faces/dangling.png");
    EXPECT_EQ(CustomDecal::listImages(CustomDecal::face),
              (std::vector<std::string>{"A.png", "b.png", "d.jpg", "Face.PNG", "link.png", "x.jpeg"}));
    EXPECT_TRUE(CustomDecal::listImages(CustomDecal::shirt).empty());
}

} // namespace
} // namespace qvl::tools

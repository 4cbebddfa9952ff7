// Reading image files from outside: real files made by other tools, and hostile headers.
#include "graphics/ImageFile.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

// Appends the value with its most significant byte first, as PNG stores its integers: 4096
// (0x1000) becomes the bytes 00 00 10 00.
void putBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG signature and an IHDR chunk (correct CRC) claiming the given size, with no pixel data.
std::string pngHeader(uint32_t width, uint32_t height) {
    // The chunk's CRC covers its type and data but not its length, so these are collected on their
    // own before the length is written.
    std::string chunk = "IHDR";
    putBigEndian(chunk, width);
    putBigEndian(chunk, height);
    // The explicit length keeps the zero bytes; without it the string would end after its first
    // two characters.
    chunk += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length counts the data alone, without type or CRC: 4 + 4 bytes for the size and 5 for
    // the fields after it.
    putBigEndian(png, 13);
    png += chunk;
    putBigEndian(png, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<Bytef const*>(chunk.data()), static_cast<uInt>(chunk.size()))));
    return png;
}

TEST(ImageFile, ReadsRealImages) {
    QVL_REQUIRE_TESTDATA();
    struct Case {
        char const* file;
        int width, height, channels;
    } const cases[] = {
        {"rgba_64x64.png", 64, 64, 4},
        {"palette_trns_32x32.png", 32, 32, 4},
        {"heightmap_129x129_gray8.png", 129, 129, 1},
        {"heightmap_129x129_gray16.png", 129, 129, 1},
        {"photo_baseline_96x64.jpg", 96, 64, 3},
        {"photo_progressive_gray_80x60.jpg", 80, 60, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        ImageFile image;
        ASSERT_TRUE(image.open((test::testdataDir() / "media" / c.file).string()));
        ASSERT_TRUE(image.readHeader());
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_FALSE(image.isHdr());
        int decoded = 0;
        // Zero asks for the file's own channel count, while 4 forces RGBA. The reported count
        // follows the request, and one opened image can be decoded twice.
        EXPECT_NE(image.decode(0, &decoded), nullptr);
        EXPECT_EQ(decoded, c.channels);
        EXPECT_NE(image.decode(4, &decoded), nullptr);
        EXPECT_EQ(decoded, 4);
    }
}

TEST(ImageFile, TruncatedPngHasAHeaderButNoPixels) {
    QVL_REQUIRE_TESTDATA();
    ImageFile image;
    ASSERT_TRUE(image.open((test::testdataDir() / "media/truncated_rgba_48x48.png").string()));
    ASSERT_TRUE(image.readHeader());
    EXPECT_EQ(image.width, 48);
    // Reading the header does not depend on complete pixel data, so the damage shows up only when
    // decoding.
    EXPECT_EQ(image.decode(4), nullptr);
}

TEST(ImageFile, UnreadableFilesHaveNoHeader) {
    test::TempDir folder;
    test::writeFile(folder / "empty.png", "");
    test::writeFile(folder / "text.png", "this is not an image at all");
    test::writeFile(folder / "signature.png", "\x89PNG\r\n\x1a\n");
    ImageFile image;
    EXPECT_FALSE(image.open((folder / "missing.png").string()));
    // An empty file is refused on opening, while the files in the loop below have content, open
    // normally and fail at the header.
    EXPECT_FALSE(image.open((folder / "empty.png").string()));
    EXPECT_FALSE(image.open(""));
    for (char const* name : {"text.png", "signature.png"}) {
        ASSERT_TRUE(image.open((folder / name).string()));
        EXPECT_FALSE(image.readHeader()) << name;
        // The same object serves both files, so a failed header must leave no size behind and
        // nothing to decode.
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.decode(0), nullptr);
    }
}

TEST(ImageFile, HugeHeadersAreRefusedBeforeDecoding) {
    test::TempDir folder;
    struct Case {
        uint32_t width, height;
        bool accepted;
    } const cases[] = {
        {4096, 4096, true},    // within the caps (decoding then fails for want of data)
        {16385, 16, false},    // one side too long
        {8192, 8192, false},   // too many pixels
        {16000, 16000, false}, // too many pixels, though stb_image itself would try
    };
    // The sides and the pixel count are limited separately. 16000 x 16000 keeps each side below
    // the refused 16385 but makes 256,000,000 pixels; 8192 x 8192 makes 67,108,864 and is refused
    // too, while the 16,777,216 of 4096 x 4096 pass.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        test::writeFile(folder / "huge.png", pngHeader(c.width, c.height));
        ImageFile image;
        ASSERT_TRUE(image.open((folder / "huge.png").string()));
        ASSERT_TRUE(image.readHeader());
        EXPECT_EQ(image.width, static_cast<int>(c.width));
        // An oversized header still reads and reports its dimensions; the refusal is a separate
        // answer that a caller can ask for before decoding.
        EXPECT_EQ(image.withinLimits(), c.accepted);
        EXPECT_EQ(image.decode(4), nullptr);
    }
    // Past stb_image's own limit the header does not read at all.
    test::writeFile(folder / "huge.png", pngHeader(100000, 100000));
    ImageFile image;
    ASSERT_TRUE(image.open((folder / "huge.png").string()));
    EXPECT_FALSE(image.readHeader());
    // A header that could not be read counts as outside the limits, not as a small image of size
    // zero.
    EXPECT_FALSE(image.withinLimits());
}

} // namespace
} // namespace qvl::graphics

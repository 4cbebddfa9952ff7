// Sky images are read whole as floats: the header's size is checked before anything is decoded.
#include <gtest/gtest.h>

#include "SkyTestImages.h"
#include "render/FloatImage.h"
#include "support/TestSupport.h"

namespace qvl::render {
namespace {

// Loads small image files written to a temporary folder and checks the size, the float values and
// the state left by a refused load. A width of 16384 is accepted and 16385 is not.
TEST(FloatImage, ReadsWithinTheCapsAndRefusesBeyond) {
    test::TempDir folder;
    test::writePanorama(folder / "edge.hdr", 16384, 1, [](int x, int) { return glm::vec3(x == 5 ? 2.5f : 0.5f); });
    test::writePanorama(folder / "wide.hdr", 16385, 1, [](int, int) { return glm::vec3(0.5f); });
    test::writeSolidPng(folder / "grey.png", 3, 2, {51, 102, 255});
    test::writeFile(folder / "huge.hdr",
                    "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 40000\n" + std::string(64, '\x01'));
    test::writeFile(folder / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));

    FloatImage image;
    ASSERT_TRUE(image.load((folder / "edge.hdr").string()));
    EXPECT_EQ(image.width, 16384);
    EXPECT_FLOAT_EQ(image.at(5, 0)[1], 2.5f) << "HDR values are kept";
    ASSERT_TRUE(image.load((folder / "grey.png").string()));
    // Eight-bit channels are divided by 255 with no gamma curve: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(image.at(2, 1)[0], 0.2f);
    EXPECT_FLOAT_EQ(image.at(2, 1)[2], 1.0f);

    // The same image still holds grey.png when this loop starts, so a failed load has to clear the
    // width and pixels itself.
    for (char const* name : {"wide.hdr", "huge.hdr", "broken.png", "missing.hdr"}) {
        EXPECT_FALSE(image.load((folder / name).string())) << name;
        EXPECT_EQ(image.width, 0) << name;
        EXPECT_TRUE(image.pixels.empty()) << name;
    }
}

} // namespace
} // namespace qvl::render

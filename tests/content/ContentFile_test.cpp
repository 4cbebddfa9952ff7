/*
 * Pins how a path is sorted into a content kind by its file name, and how kind numbers and byte
 * counts become the text shown for them. Both tests walk a table with non-fatal expectations that
 * print the failing input, so one run reports all the broken rows.
 */
#include "content/ContentFile.h"

#include <gtest/gtest.h>

namespace qvl::content {
namespace {

// The part after the last dot decides, so x.tar.png is a texture while a.png.bak is unknown. A
// name that is nothing but an extension, like .hdr, has no kind. The metadata names are compared
// whole and in any case: version.txt is refused, my_version.txt is still a descriptor.
TEST(ContentFile, KindComesFromTheFileNamesExtensionInAnyCase) {
    struct Case {
        char const* path;
        ContentFileKind kind;
    } const cases[] = {
        {"Add-ons/Car/horn.WAV", ContentFileKind::audio},
        {"a.ogg", ContentFileKind::audio},
        {"a.Mp3", ContentFileKind::audio},
        {"m/body.dts", ContentFileKind::model},
        {"m/body.blend", ContentFileKind::model},
        {"m/x.FBX", ContentFileKind::model},
        {"t/skin.jpeg", ContentFileKind::texture},
        {"t/skin.bmp", ContentFileKind::texture},
        {"m/body.txt", ContentFileKind::descriptor},
        {"v/clip.webm", ContentFileKind::video},
        {"b/2x2.blb", ContentFileKind::brick},
        {"s/sky.HDR", ContentFileKind::sky},
        // The folders play no part: only the last name counts.
        {"a.png/readme", ContentFileKind::unknown},
        {"a.png/", ContentFileKind::unknown},
        {"x.tar.png", ContentFileKind::texture},
        {".hdr", ContentFileKind::unknown},
        {"s/.png", ContentFileKind::unknown},
        {"..", ContentFileKind::unknown},
        {"noextension", ContentFileKind::unknown},
        {"server.lua", ContentFileKind::unknown},
        {"a.png.bak", ContentFileKind::unknown},
        {"", ContentFileKind::unknown},
        // Add-on metadata is not content.
        {"Add-ons/Car/Description.TXT", ContentFileKind::unknown},
        {"namecheck.txt", ContentFileKind::unknown},
        {"x/rtbinfo.txt", ContentFileKind::unknown},
        {"version.txt", ContentFileKind::unknown},
        {"my_version.txt", ContentFileKind::descriptor},
    };
    for (Case const& c : cases)
        EXPECT_EQ(contentFileKind(c.path), c.kind) << c.path;
}

TEST(ContentFile, NamesOfKindsAndSizes) {
    // Kinds are passed as plain numbers here. 1 and 7 are named; 0 and 8, just outside them, must
    // read Unknown.
    EXPECT_EQ(contentFileKindName(1), "Audio");
    EXPECT_EQ(contentFileKindName(7), "Sky");
    EXPECT_EQ(contentFileKindName(0), "Unknown");
    EXPECT_EQ(contentFileKindName(8), "Unknown");
    // Sizes are cut down to whole units, not rounded: 5000000 / 1048576 is about 4.77 and gives 4
    // Mb, and 1048575 stays at 1023 Kb. Mb is the largest unit, even for the largest 32-bit size.
    struct Case {
        uint32_t bytes;
        char const* text;
    } const sizes[] = {
        {0, "0 Bytes"},    {1, "1 Bytes"},    {1023, "1023 Bytes"}, {1024, "1 Kb"},           {1048575, "1023 Kb"},
        {1048576, "1 Mb"}, {5000000, "4 Mb"}, {67108864, "64 Mb"},  {4294967295u, "4095 Mb"},
    };
    for (auto const& c : sizes)
        EXPECT_EQ(contentFileSizeName(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace qvl::content

// The reader of the framebuffer file that Xvfb writes, on files laid out here byte by byte:
// a good one reads, and a header that promises more than the file holds is refused.
#include <cstdint>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/Screenshot.h"
#include "support/TestSupport.h"

namespace qvl::test {
namespace {

// A 2 by 1 ZPixmap at 32 bits a pixel, least significant byte first, with one colour entry
// between header and pixels. `field` overrides header fields by index.
std::vector<uint8_t> xwdFile(std::vector<std::pair<int, uint32_t>> const& field = {}) {
    uint32_t header[25] = {100, 7, 2, 24, 2, 1, 0, 0, 32, 0, 32, 32, 8, 4, 0xff0000, 0xff00, 0xff, 8, 1, 1};
    for (auto const& [index, value] : field)
        header[index] = value;
    std::vector<uint8_t> bytes;
    for (uint32_t value : header)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    bytes.insert(bytes.end(), 12, 0xee);             // the colour entry
    for (uint8_t byte : {3, 2, 1, 0, 30, 20, 10, 0}) // (1, 2, 3) and (10, 20, 30) as B, G, R, pad
        bytes.push_back(byte);
    return bytes;
}

std::optional<Screenshot> read(TempDir const& folder, std::vector<uint8_t> const& bytes, std::string& problem) {
    std::filesystem::path path = folder / "screen.xwd";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    return readXwd(path, problem);
}

TEST(XwdScreenshot, ReadsPixelsAndRefusesWhatTheFileDoesNotHold) {
    TempDir folder;
    std::string problem;
    auto shot = read(folder, xwdFile(), problem);
    ASSERT_TRUE(shot) << problem;
    EXPECT_EQ(shot->width, 2);
    EXPECT_EQ(shot->height, 1);
    EXPECT_EQ(shot->at(0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(shot->at(1, 0), (Rgb{10, 20, 30}));

    std::vector<uint8_t> const good = xwdFile();
    struct Case {
        char const* what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 99)},
        {"one byte of pixels short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"rows shorter than their pixels", xwdFile({{12, 4}})},
        {"a height past the file", xwdFile({{5, 2}})},
        {"a huge width", xwdFile({{4, 0xffffffff}})},
        {"a huge header size", xwdFile({{0, 0xffffffff}})},
        {"a huge colour count", xwdFile({{19, 0xffffffff}})},
        {"a huge row length", xwdFile({{12, 0xffffffff}})},
        {"16 bits a pixel", xwdFile({{11, 16}})},
        {"not ZPixmap", xwdFile({{2, 1}})},
    };
    for (Case const& c : cases) {
        problem.clear();
        EXPECT_FALSE(read(folder, c.bytes, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

} // namespace
} // namespace qvl::test

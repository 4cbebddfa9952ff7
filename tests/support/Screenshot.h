#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvl::test {

using Rgb = std::array<uint8_t, 3>;

// A picture of the screen, 8-bit red, green and blue, rows from the top.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const;
    // The share (0 to 1) of the pixels in the box from (x, y), `w` by `h`, clipped to the
    // picture, that pass `rule`; 0 for an empty box.
    double share(int x, int y, int w, int h, std::function<bool(Rgb)> const& rule) const;
    // Writes it as a PNG; false when it could not be written.
    bool writePng(std::filesystem::path const& path) const;
    // The mean absolute difference of each channel against a stored PNG of the same size;
    // empty (with `problem` set) when that cannot be read or has another size.
    std::optional<std::array<double, 3>> meanDifference(std::filesystem::path const& png, std::string& problem) const;
};

// True when each channel of `a` is within `tolerance` of `b`.
bool near(Rgb a, Rgb b, int tolerance = 2);

// Reads an XWD image (the form Xvfb keeps its screen in under -fbdir): a header of big-endian
// 32-bit fields, the colour map, then rows of pixels, here 24 or 32 bits of true colour. Every
// size is checked against the file before use. Empty with `problem` set when it cannot be read.
std::optional<Screenshot> readXwd(std::filesystem::path const& path, std::string& problem);

} // namespace qvl::test

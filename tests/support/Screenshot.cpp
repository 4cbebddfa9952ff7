/*
 * Turns an XWD screen dump into tightly packed RGB bytes and measures such pictures. readXwd()
 * checks the header and sizes before it touches a pixel, then rebuilds each pixel value and splits
 * it by the colour masks. The measuring methods rely on the result holding exactly width * height
 * * 3 bytes. Failures come back as an empty optional with a text in `problem`, not as exceptions
 * of their own.
 */
#include "support/Screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <stb_image.h>
#include <stb_image_write.h>

namespace qvl::test {

Rgb Screenshot::at(int x, int y) const {
    // Outside the picture the answer is black, which a caller can't tell from a black pixel.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {0, 0, 0};
    size_t offset = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

double Screenshot::share(int x, int y, int w, int h, std::function<bool(Rgb)> const& rule) const {
    int left = std::max(x, 0), top = std::max(y, 0);
    // The share is taken of the clipped box: x = -10 with w = 30 leaves columns 0 to 19, and only
    // those 20 count in the divisor.
    int right = std::min(x + w, width), bottom = std::min(y + h, height);
    if (right <= left || bottom <= top)
        return 0;
    long passed = 0;
    for (int row = top; row < bottom; row++)
        for (int column = left; column < right; column++)
            passed += rule(at(column, row)) ? 1 : 0;
    return static_cast<double>(passed) / (static_cast<double>(right - left) * (bottom - top));
}

bool Screenshot::writePng(std::filesystem::path const& path) const {
    return width > 0 && height > 0 && stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

std::optional<std::array<double, 3>> Screenshot::meanDifference(std::filesystem::path const& png,
                                                                std::string& problem) const {
    int w = 0, h = 0, channels = 0;
    // stbi_info reads the size without decoding the pixels. Equal sizes are what let the loop
    // below use one index for both pictures.
    if (!stbi_info(png.c_str(), &w, &h, &channels) || w != width || h != height) {
        problem = png.string() + " is not a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
        return std::nullopt;
    }
    // The last argument makes stb_image deliver three channels whatever the file holds, to match
    // `rgb`.
    unsigned char* stored = stbi_load(png.c_str(), &w, &h, &channels, 3);
    if (!stored) {
        problem = png.string() + ": " + stbi_failure_reason();
        return std::nullopt;
    }
    std::array<double, 3> sums{};
    size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < pixels; i++)
        for (size_t c = 0; c < 3; c++)
            sums[c] += std::abs(int(stored[i * 3 + c]) - int(rgb[i * 3 + c]));
    stbi_image_free(stored);
    // The divisor is the number of pixels, for each channel apart: red off by 10 in a quarter of
    // them gives 2.5 for red.
    for (double& sum : sums)
        sum /= static_cast<double>(pixels);
    return sums;
}

bool near(Rgb a, Rgb b, int tolerance) {
    // The tolerance is inclusive and applies to each channel alone: with 2, 100 matches 102 but
    // not 103.
    for (size_t c = 0; c < 3; c++)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance)
            return false;
    return true;
}

namespace {

// Reads four bytes from `offset`, so the caller must have checked that they exist; 00 00 00 07
// gives 7.
uint32_t bigEndian(std::vector<uint8_t> const& bytes, size_t offset) {
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
           uint32_t(bytes[offset + 3]);
}

// The 8-bit value of the field of `pixel` that `mask` selects (a run of set bits).
uint8_t channel(uint32_t pixel, uint32_t mask) {
    // An empty mask has no set bit for the loop below to stop at.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1u))
        shift++;
    uint32_t top = mask >> shift;
    // Shifts the field down and scales it to 0..255. With mask 0xF800, shift is 11 and top is 31,
    // so a field of 16 gives 16 * 255 / 31 = 131, and a full field gives 255.
    uint32_t value = pixel >> shift & top;
    return static_cast<uint8_t>(value * 255u / top);
}

} // namespace

std::optional<Screenshot> readXwd(std::filesystem::path const& path, std::string& problem) {
    constexpr size_t headerFields = 25, headerBytes = headerFields * 4, colourBytes = 12;
    constexpr uint32_t maxSide = 16384;
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields no bytes and so ends in the "shorter than" problem below.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < headerBytes) {
        problem = "shorter than an XWD header";
        return std::nullopt;
    }
    uint32_t field[headerFields];
    for (size_t i = 0; i < headerFields; i++)
        field[i] = bigEndian(bytes, i * 4);
    uint32_t headerSize = field[0], version = field[1], format = field[2], width = field[4], height = field[5],
             byteOrder = field[7], bitsPerPixel = field[11], bytesPerLine = field[12], redMask = field[14],
             greenMask = field[15], blueMask = field[16], colours = field[19];
    if (version != 7 || format != 2) {
        problem = "not a version 7 ZPixmap XWD file";
        return std::nullopt;
    }
    // A row may be longer than its pixels but not shorter: 640 pixels of 32 bits need at least
    // 2560 bytes. The side limit also keeps the later casts to int in range.
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 || width > maxSide ||
        height > maxSide || static_cast<uint64_t>(bytesPerLine) < static_cast<uint64_t>(width) * bitsPerPixel / 8) {
        problem = "unsupported XWD layout: " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                  std::to_string(bitsPerPixel) + " bits, " + std::to_string(bytesPerLine) + " bytes a row";
        return std::nullopt;
    }
    // The pixels follow the header, at the size it states, and the colour map. With a 100-byte
    // header and 256 colours they start at 100 + 256 * 12 = 3172. The sums are 64-bit because
    // 32-bit fields from the file could wrap and slip past the check on the file's end.
    uint64_t pixelsAt = static_cast<uint64_t>(headerSize) + static_cast<uint64_t>(colours) * colourBytes;
    uint64_t end = pixelsAt + static_cast<uint64_t>(bytesPerLine) * height;
    if (headerSize < headerBytes || end > bytes.size()) {
        problem = "XWD file ends before its pixels do";
        return std::nullopt;
    }
    Screenshot shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.rgb.resize(static_cast<size_t>(width) * height * 3);
    size_t step = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; y++) {
        // Steps by the stated row length, so padding at a row's end is skipped.
        size_t row = static_cast<size_t>(pixelsAt + static_cast<uint64_t>(bytesPerLine) * y);
        for (uint32_t x = 0; x < width; x++) {
            uint8_t const* p = bytes.data() + row + x * step;
            uint32_t pixel = 0;
            // With order 0, the bytes 56 34 12 00 give 0x00123456; with another order the same
            // value comes from 00 12 34 56.
            for (size_t b = 0; b < step; b++) // byte order 0: least significant byte first
                pixel |= uint32_t(p[byteOrder == 0 ? b : step - 1 - b]) << (8 * b);
            size_t out = (static_cast<size_t>(y) * width + x) * 3;
            shot.rgb[out] = channel(pixel, redMask);
            shot.rgb[out + 1] = channel(pixel, greenMask);
            shot.rgb[out + 2] = channel(pixel, blueMask);
        }
    }
    return shot;
}

} // namespace qvl::test

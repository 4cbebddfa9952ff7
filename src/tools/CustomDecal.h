#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::tools {

// The names under which players' own face and shirt images travel: "custom:" and the image id,
// and the reading and packing of the player's own images for their upload.
class CustomDecal {
public:
    // The two images a player may send of their own, always handled face first.
    enum Slot : uint8_t { face = 0, shirt = 1 };
    // The larger side of an uploaded image.
    static constexpr uint32_t maxSide = 128;

    // Reads an image file as RGBA; one whose larger side exceeds maxSide is scaled down by
    // maxSide / larger side (each side rounded and kept within 1 to maxSide) and resampled.
    // False with a reason: "it has no pixels", "it isn't an image this game can read" or the
    // decoder's own reason.
    static bool loadImage(std::string const& path, uint32_t& width, uint32_t& height,
                          std::vector<unsigned char>& pixels, std::string& errorText);
    // zlib at level 9; false when zlib fails.
    static bool compress(std::vector<unsigned char> const& pixels, std::vector<unsigned char>& out);
    static std::string makeName(uint32_t id);
    // True only for "custom:" followed by 1 to 10 decimal digits whose value fits in 32 bits
    // (leading zeros allowed); `id` is left alone otherwise.
    static bool parseName(std::string const& name, uint32_t& id);
    // Unpacks an image of width x height RGBA pixels from zlib data. False (pixels emptied) for
    // a zero size, data that does not unpack, or data that unpacks to any other byte count; the
    // output never grows past the image's own size.
    static bool decompress(unsigned char const* data, size_t length, uint32_t width, uint32_t height,
                           std::vector<unsigned char>& pixels);
};

} // namespace qvl::tools

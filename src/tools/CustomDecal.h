#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::tools {

// The names under which players' own face and shirt images travel: "custom:" and the image id.
class CustomDecal {
public:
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

#include "tools/CustomDecal.h"

#include <string_view>

#include <zlib.h>

namespace qvl::tools {

namespace {
constexpr std::string_view prefix = "custom:";
}

std::string CustomDecal::makeName(uint32_t id) { return std::string(prefix) + std::to_string(id); }

bool CustomDecal::parseName(std::string const& name, uint32_t& id) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    uint64_t value = 0;
    for (size_t index = prefix.size(); index < name.size(); index++) {
        char digit = name[index];
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    if (value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool CustomDecal::decompress(unsigned char const* data, size_t length, uint32_t width, uint32_t height,
                             std::vector<unsigned char>& pixels) {
    pixels.clear();
    // The sizes come as bytes, so the image is at most 255 x 255 pixels.
    if (width == 0 || height == 0 || width > 255 || height > 255 || !data || length == 0 || length > UINT32_MAX)
        return false;
    std::vector<unsigned char> out(size_t(width) * height * 4);
    // One byte more than the image: data that unpacks past the image's size is noticed.
    out.push_back(0);
    uLongf produced = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &produced, data, static_cast<uLong>(length)) != Z_OK || produced != out.size() - 1)
        return false;
    out.pop_back();
    pixels = std::move(out);
    return true;
}

} // namespace qvl::tools

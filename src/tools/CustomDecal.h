#pragma once

#include <cstdint>
#include <string>

namespace qvl::tools {

// The names under which players' own face and shirt images travel: "custom:" and the image id.
class CustomDecal {
public:
    static std::string makeName(uint32_t id);
    // True only for "custom:" followed by 1 to 10 decimal digits whose value fits in 32 bits
    // (leading zeros allowed); `id` is left alone otherwise.
    static bool parseName(std::string const& name, uint32_t& id);
};

} // namespace qvl::tools

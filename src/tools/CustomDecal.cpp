#include "tools/CustomDecal.h"

#include <string_view>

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

} // namespace qvl::tools

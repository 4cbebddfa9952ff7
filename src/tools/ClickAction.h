#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace qvl::tools {

// What clicking does while an item is held, as packet 41 carries it after its type byte.
//
// Least form: the packed bytes themselves; their layout comes with the click actions.
class ClickAction {
public:
    size_t packedSize() const { return packed.size(); }
    void writeTo(unsigned char* out) const { std::memcpy(out, packed.data(), packed.size()); }

    std::string packed;
};

} // namespace qvl::tools

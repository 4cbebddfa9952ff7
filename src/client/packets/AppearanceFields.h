#pragma once

#include <cmath>

#include <glm/vec4.hpp>

#include "core/ByteReader.h"

namespace qvl::client {

// A colour of four floats (red, green, blue, alpha) as the appearance packets carry it.
inline glm::vec4 readColour(ByteReader& reader) {
    glm::vec4 colour;
    for (int component = 0; component < 4; component++)
        colour[component] = reader.readF32();
    return colour;
}

inline bool isFinite(glm::vec4 const& colour) {
    return std::isfinite(colour.r) && std::isfinite(colour.g) && std::isfinite(colour.b) && std::isfinite(colour.a);
}

} // namespace qvl::client

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ProtocolIds.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qvl::tools {

// The look a player chose in the appearance editor: face and shirt decals, colours of body
// meshes by name, and a hat. The client keeps it in its settings and sends it as request 13; the
// server keeps one per player in ClientData and puts it on the player's appearance body.
struct PlayerAppearance {
    std::string face;  // decal name, empty for none
    std::string shirt; // decal name, empty for none
    // Mesh name and colour (0 to 1 each); names are compared without regard to case.
    std::vector<std::pair<std::string, glm::vec3>> partColors;
    std::string hat;          // part name, empty for none
    glm::vec4 hatColor{0.0f}; // alpha 0: the hat keeps its own colours
    float hatScale = 1.0f;    // 0.5 to 1.5

    static constexpr size_t maxNameBytes = 64;
    static constexpr size_t maxPartColors = 64;

    bool operator==(PlayerAppearance const&) const = default;
};

constexpr unsigned char appearanceRequestType = wireId(RequestId::appearanceChoice);

// Request 13, the player's appearance:
// [13][face length][face][shirt length][shirt][hat length][hat][hat colour given]
// [red][green][blue][hat scale percent][count] then count times [name length][name][r][g][b].
// Names are at most 64 bytes, at most 64 part colours.

// The request's bytes: names cut to 64 bytes, part colours with an empty name skipped and at
// most 64 taken, colour components to bytes (0 or less: 0, above 1: 255, else rounded), the hat
// scale to a percent of 50 to 150.
std::string writeAppearanceChoice(PlayerAppearance const& appearance);
// Reads a whole request 13 (type byte included). Empty when any name is longer than 64 bytes or
// any field runs past the end; a count above 64 is taken as 64. Part names are lower-cased, the
// hat scale clamped to 0.5 .. 1.5, the hat colour (r, g, b, 1) when given, else (0, 0, 0, 0).
// A face or shirt that names a player's own image ("custom:" and an id) is emptied: such names
// come only from uploads.
std::optional<PlayerAppearance> readAppearanceChoice(unsigned char const* data, size_t length);

} // namespace qvl::tools

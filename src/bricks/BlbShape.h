#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "bricks/SpecialBrickType.h"

namespace qvl::bricks {

// One corner of a ".blb" quad while it is read; all zero when a quad starts.
struct BlbVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float uv[2] = {0, 0};
    float color[4] = {0, 0, 0, 0};
};

// The largest ".blb" file read; real ones are at most a few hundred kilobytes.
constexpr size_t maxBlbFileBytes = 32u << 20;
// The most quads one face section of a ".blb" file may announce.
constexpr unsigned maxBlbQuadsPerSection = 10000;

// Appends the triangle (corners 0, 1, 2) to `vertices` in the brick mesh layout (18 floats a
// vertex, tangent space included), or nothing when it is degenerate. When the corners' normals
// point against the winding, corners 1 and 2 are exchanged in `corners` first.
void appendTriangle(std::vector<float>& vertices, std::array<BlbVertex, 3>& corners);

// Fills the mesh, face groups, occupancy bits and collision shape of a special type from the
// ".blb" file at `path`; the caller has set width, height and length. Logs every problem;
// false when the file cannot be opened, has a face section of too many quads or no faces at all.
bool loadSpecialBlb(SpecialBrickType& type, std::string const& path);

// The same, from the file's bytes; `path` only names the file in messages.
bool loadSpecialBlbText(SpecialBrickType& type, std::string_view text, std::string const& path);

// Only this much of a ".blb" file is read for its size and kind lines.
constexpr size_t maxBlbHeaderBytes = 65536;

// The first two lines of a ".blb" file: the first as it is, the second without its carriage
// return and trimmed. An unreadable file reads as two empty lines.
void readBlbHeader(std::string const& path, std::string& first, std::string& second);
void splitBlbHeader(std::string_view head, std::string& first, std::string& second);

// The size line: three integers (width, length, height in the file's order), each 1 to 255,
// read the way "%d %d %d" reads them. False when the line is not that.
bool readBlbSizeLine(std::string const& line, int sizes[3]);

// Reads a whole file of at most `maxBytes` into `out`; false when it cannot be opened or is larger.
bool readWholeFile(std::string const& path, std::string& out, size_t maxBytes);

} // namespace qvl::bricks

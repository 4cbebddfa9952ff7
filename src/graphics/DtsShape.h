#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ByteReader.h"
#include "graphics/DtsMesh.h"

namespace qvl::graphics {

// The reader of a version 24 shape's buffer area: three interleaved streams of 32-bit words,
// 16-bit words and bytes, each read with its own bounds-checked cursor. The first failure is
// sticky: every later read yields 0, every skip and guard does nothing and every count check
// fails, so a caller may read on and look at `failed` only where it reports.
class DtsStream {
public:
    // `data` is the buffer area (file byte 16 on), `words` its size in 32-bit words; the 16-bit
    // area starts at word `start16` and the 8-bit area at word `start8`. The caller has checked
    // start16 <= start8 <= words and that the area lies inside its bytes.
    DtsStream(unsigned char const* data, uint64_t words, uint64_t start16, uint64_t start8);

    int32_t get32();
    // A float of the 32-bit area; a value that is not finite reads as 0.
    float getF32();
    DtsPoint getPoint();
    uint16_t get16();
    uint8_t get8();
    // A quaternion of the 16-bit area, converted to the form the scene uses (x, y, z negated).
    DtsQuat getQuat();
    // A zero-ended string of the 8-bit area.
    std::string getString();

    // Moves past `count` items of `itemBytes` each in one area; fails like a read that runs out.
    void skip32(uint64_t count);
    void skip16(uint64_t count);
    void skip8(uint64_t count);

    // True when `count` items of `itemBytes` bytes are still left in the area; otherwise the
    // stream fails with the running-out message. Asked before a vector is sized from a count.
    bool fits32(uint64_t count, uint64_t itemBytes);
    bool fits16(uint64_t count, uint64_t itemBytes);
    bool fits8(uint64_t count, uint64_t itemBytes);

    // Reads one 32-bit word, one 16-bit word and one byte that must all equal the number of
    // guards passed so far (cut to their widths); the only check that the areas stay in step.
    void checkGuard(char const* where);
    // True when nothing has failed and `count`, taken as unsigned, is at most `limit`.
    bool sane(int32_t count, uint32_t limit, char const* what);
    void fail(std::string const& message);

    bool failed() const { return hasFailed; }
    std::string const& error() const { return message; }
    int32_t guards() const { return guardCount; }
    // How many non-finite floats were read (and replaced by 0).
    uint64_t nonFiniteCount() const { return nonFinite; }

private:
    bool fits(ByteReader const& area, uint64_t count, uint64_t itemBytes);
    void skip(ByteReader& area, uint64_t count, uint64_t itemBytes);

    ByteReader area32;
    ByteReader area16;
    ByteReader area8;
    int32_t guardCount = 0;
    uint64_t nonFinite = 0;
    bool hasFailed = false;
    std::string message;
};

struct DtsNode {
    int32_t name = -1;
    int32_t parent = -1;  // negative for none
    DtsPoint translation; // default position relative to the parent
    DtsQuat rotation;     // default rotation relative to the parent
};

// A named group of meshes: its mesh for detail level d is meshes[firstMesh + d] when d < numMeshes.
struct DtsObject {
    int32_t name = -1;
    int32_t numMeshes = 0;
    int32_t firstMesh = 0;
    int32_t node = -1;
};

struct DtsDetail {
    int32_t name = -1;
    int32_t subShape = 0;
    int32_t objectDetail = 0;
    float size = 0; // the greatest size is drawn; negative sizes are invisible levels
};

// A set of node numbers, one bit per node of the shape.
class DtsNodeSet {
public:
    // Empties the set and sizes it for `count` nodes.
    void reset(size_t count) {
        nodes = count;
        bits.assign((count + 63) / 64, 0);
    }
    // Adds node k; numbers past the size are ignored.
    void insert(size_t k) {
        if (k < nodes)
            bits[k / 64] |= uint64_t(1) << (k % 64);
    }
    bool contains(size_t k) const { return k < nodes && (bits[k / 64] >> (k % 64) & 1); }
    size_t size() const { return nodes; }
    // Adds every member of `other` (of the same size or smaller).
    void merge(DtsNodeSet const& other) {
        for (size_t w = 0; w < bits.size() && w < other.bits.size(); w++)
            bits[w] |= other.bits[w];
    }
    // The members in ascending order.
    std::vector<uint32_t> members() const {
        std::vector<uint32_t> out;
        for (size_t w = 0; w < bits.size(); w++)
            for (uint64_t word = bits[w]; word != 0; word &= word - 1)
                out.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
        return out;
    }

private:
    std::vector<uint64_t> bits;
    size_t nodes = 0;
};

struct DtsSequenceData {
    int32_t name = -1;
    int32_t numKeyframes = 0;
    float duration = 0; // seconds
    int32_t firstRotation = 0;
    int32_t firstTranslation = 0;
    DtsNodeSet rotationMatters;    // the nodes it turns
    DtsNodeSet translationMatters; // the nodes it moves
};

// A shape as read from the file; lives only for the duration of one load.
struct DtsShapeData {
    std::vector<DtsNode> nodes;
    std::vector<DtsObject> objects;
    std::vector<DtsDetail> details;
    std::vector<DtsMesh> meshes;
    std::vector<std::string> names;
    std::vector<std::string> materials;
    std::vector<DtsSequenceData> sequences;
    std::vector<DtsQuat> nodeRotations;
    std::vector<DtsPoint> nodeTranslations;
    std::vector<int32_t> subShapeFirstNode;
    std::vector<int32_t> subShapeFirstObject;
    std::vector<int32_t> subShapeNumNodes;
    std::vector<int32_t> subShapeNumObjects;

    // Element `index` of the name table, or an empty string when there is none.
    std::string const& nameOf(int32_t index) const;
};

// Shapes are a few hundred kilobytes; anything near this is not one.
constexpr uint64_t maxDtsFileBytes = uint64_t(256) << 20;

// Reads the shape file at contentPath(path) into an empty `out`. False after one error line
// (naming `path`) when the file is missing, foreign or damaged; `out` is then to be discarded.
bool readShape(std::string const& path, DtsShapeData& out);

// The same for a shape already in memory; `path` only names it in messages.
bool readShapeBytes(std::span<unsigned char const> bytes, std::string const& path, DtsShapeData& out);

} // namespace qvl::graphics

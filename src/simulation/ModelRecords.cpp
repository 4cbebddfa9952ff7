/*
 * Serialises four-float vectors and the per-mesh colours and highlight of a model instance, and
 * looks up types by id. The writer and reader of vectors use the same component order, so a change
 * to one needs the same change to the other.
 */
#include "simulation/ModelRecords.h"

#include <algorithm>

#include "graphics/ModelInstance.h"
#include "simulation/DynamicType.h"

namespace qvl::simulation {

void writeVec4(ByteWriter& out, glm::vec4 const& v) {
    for (int i = 0; i < 4; i++)
        out.writeF32(v[i]);
}

glm::vec4 readVec4(ByteReader& in) {
    glm::vec4 v;
    for (int i = 0; i < 4; i++)
        v[i] = in.readF32();
    return v;
}

void writeMeshLooks(ByteWriter& out, graphics::ModelInstance const* instance) {
    // Index and count each travel in one byte, hence the two limits: with 300 coloured meshes only
    // indices 0 to 255 are looked at, and index 255 is then dropped because 255 entries are
    // already collected.
    size_t meshes = instance ? std::min<size_t>(instance->meshColorSet.size(), 256) : 0;
    std::vector<unsigned char> coloured;
    for (size_t mesh = 0; mesh < meshes; mesh++)
        if (instance->meshColorSet[mesh] && coloured.size() < 255)
            coloured.push_back(static_cast<unsigned char>(mesh));
    out.writeU8(static_cast<uint8_t>(coloured.size()));
    for (unsigned char mesh : coloured) {
        out.writeU8(mesh);
        // Without an instance nothing is coloured, which the analyzer does not follow.
        // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
        writeVec4(out, instance->meshColors[mesh]);
    }

    glm::vec4 highlight(0.0f);
    float strength = 0;
    bool highlighted = instance && instance->getHighlight(highlight, strength);
    out.writeBool(highlighted);
    if (highlighted) {
        writeVec4(out, highlight);
        out.writeF32(strength);
    }
}

// The scan has no early exit, so of several loaded types with the same id the last one wins.
std::shared_ptr<DynamicType> findLoadedType(std::vector<std::shared_ptr<DynamicType>> const& types, uint32_t typeID) {
    std::shared_ptr<DynamicType> found;
    for (auto const& candidate : types)
        if (candidate && candidate->loaded && candidate->typeID == typeID)
            found = candidate;
    return found;
}

} // namespace qvl::simulation

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

#include "core/ByteReader.h"

namespace qvl::graphics {
class ModelInstance;
}

namespace qvl::simulation {

class DynamicType;

// The pieces that the creation records of model-drawn objects (dynamics, static objects) share.

void writeVec4(ByteWriter& out, glm::vec4 const& v);
glm::vec4 readVec4(ByteReader& in);

// The coloured meshes (a count byte, then mesh index and colour each; at most 255, meshes past
// index 255 cannot be named) and the highlight (a flag, then colour and strength) of an instance.
// A null instance writes no colours and no highlight.
void writeMeshLooks(ByteWriter& out, graphics::ModelInstance const* instance);

// The loaded type with this id, or null.
std::shared_ptr<DynamicType> findLoadedType(std::vector<std::shared_ptr<DynamicType>> const& types, uint32_t typeID);

} // namespace qvl::simulation

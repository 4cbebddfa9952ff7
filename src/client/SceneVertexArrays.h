#pragma once

#include <cstdint>

namespace qvl::client {

// The flat ground the scene passes draw where no terrain is loaded: two triangles in the model
// layout (position, normal, tangent, bitangent, texture coordinates). Full-screen triangles use
// the frame's attribute-less `ClientProgramData::emptyVao`. Made and deleted with the render
// context current.
class SceneVertexArrays {
public:
    // Half the side of the flat ground, in world units, and its texture's repeat length.
    static constexpr float groundHalfSize = 4096.0f;
    static constexpr float groundTileSize = 16.0f;
    static constexpr int groundVertexCount = 6;

    SceneVertexArrays();
    ~SceneVertexArrays();
    SceneVertexArrays(SceneVertexArrays const&) = delete;
    SceneVertexArrays& operator=(SceneVertexArrays const&) = delete;

    uint32_t quadVao = 0;

private:
    uint32_t quadBuffer = 0;
};

} // namespace qvl::client

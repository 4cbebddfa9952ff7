#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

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

    // Where the flat ground is drawn for a camera at `camera`: centred below it, moved by whole
    // texture repeats so that its pattern stays put in the world. The physics ground is an endless
    // plane, so the drawn one must not end in sight however far a player goes. A camera position
    // that is not finite keeps it at the origin.
    static glm::mat4 groundTransform(glm::vec3 camera);

    SceneVertexArrays();
    ~SceneVertexArrays();
    SceneVertexArrays(SceneVertexArrays const&) = delete;
    SceneVertexArrays& operator=(SceneVertexArrays const&) = delete;

    uint32_t quadVao = 0;

private:
    uint32_t quadBuffer = 0;
};

} // namespace qvl::client

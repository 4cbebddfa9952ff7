#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>

namespace qvl::graphics {
class ShaderManager;
}
namespace qvl::simulation {
class Rope;
}

namespace qvl::render {

// Draws the client's ropes: each hangs in a small Verlet chain of its own (gravity, damping,
// one-sided length constraints, ends and bend points pinned), stepped at 60 Hz and laid straight
// while taut, and is drawn as a camera-facing strip; all strips share one buffer and one
// multi-draw. The chain lives in the Rope itself, so the renderer keeps nothing per rope. Each
// frame: begin, add for every rope, upload, then render in the scene pass. Main thread only.
class RopeRenderer {
public:
    // Position, tangent (3 floats each), side, distance along the rope, width, colour (4).
    static constexpr int floatsPerVertex = 13;

    // Creates the vertex array and buffer; needs the render context.
    RopeRenderer();
    ~RopeRenderer();
    RopeRenderer(RopeRenderer const&) = delete;
    RopeRenderer& operator=(RopeRenderer const&) = delete;

    // Empties the frame's strips.
    void begin();
    // Steps a drawable rope's chain by `ms` and appends its strip (two vertices a point, side -1
    // then +1); a rope that is not drawable is skipped and keeps its chain.
    void add(simulation::Rope& rope, float ms);
    // Uploads the frame's vertices (when there are any).
    void upload();
    // Draws every strip with the "rope" program; nothing without strips or a valid program.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const* lightSpaceMatrices) const;

    // Steps the rope's chain (points, previousPoints, stepRemainder) by `ms` milliseconds: laid
    // straight between its anchors when new, reset (point count changed, an end moved more than
    // 40 units, a point not a number) or taut; otherwise at most four 1/60 s steps.
    static void simulate(simulation::Rope& rope, float ms);

    uint32_t vertexArray = 0;
    uint32_t vertexBuffer = 0;
    std::vector<float> vertices;
    std::vector<int32_t> firsts;
    std::vector<int32_t> counts;
};

} // namespace qvl::render

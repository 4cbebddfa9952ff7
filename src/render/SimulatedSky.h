#pragma once

#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "render/SimulatedSkyState.h"

namespace qvl::graphics {
class ShaderManager;
}

namespace qvl::render {

class GpuProfiler;

// The physically based sky that replaces both sky boxes for the day path "simulated": look-up
// tables of the atmosphere, 3D cloud noise, a ray-marched cloud layer at a fraction of the
// window accumulated over frames, and a 128-texel cube of sky and clouds refreshed one step in
// each of 13 frames and prefiltered for reflections. A 12-texel read-back of that cube (through
// a pixel-pack buffer and a fence, never waited for after the first frame) gives the irradiance
// and colours that `applyTo` writes into the frame's environment. The sky box makes and deletes
// it. Main thread only, with the render context current.
class SimulatedSky : public SimulatedSkyState {
public:
    static constexpr int cubeSize = 128;
    static constexpr int cubeCloudSize = 64;
    static constexpr int cubeSteps = 13;
    static constexpr int readbackTexels = 12;

    // Creates every texture, buffer and framebuffer; draws nothing (the first render makes the
    // tables and noise).
    explicit SimulatedSky(std::shared_ptr<graphics::ShaderManager> shaders);
    ~SimulatedSky();
    SimulatedSky(SimulatedSky const&) = delete;
    SimulatedSky& operator=(SimulatedSky const&) = delete;

    // The sky's share of the frame, before the scene's sky pass: sky view table, the screen's
    // clouds and their accumulation, the read-back when it is ready, one step of the cube. Leaves
    // the viewport, framebuffer, depth test, culling and blending as it found them.
    void render(glm::ivec2 const& windowSize);
    // Binds the tables, the newest cloud layer and the noise to their units; unit 0 active after.
    void bind() const;

    std::shared_ptr<graphics::ShaderManager> shaders;
    uint32_t vertexArray = 0, framebuffer = 0, blitFramebuffer = 0;
    uint32_t transmittanceLut = 0, multiScatterLut = 0, skyViewLut = 0;
    uint32_t cloudNoise = 0, cloudDetail = 0;
    bool tablesMade = false;
    uint32_t cloudTarget = 0;
    uint32_t cloudHistory[2] = {0, 0};
    int historyIndex = 0;
    glm::ivec2 cloudSize{0, 0};
    bool haveHistory = false;
    glm::mat4 previousViewProjection{1.0f};
    uint32_t frameCount = 0;
    uint32_t cubeCloudTarget = 0;
    uint32_t captureCube = 0;
    uint32_t reflectionCube = 0;
    int cubeStep = 0;
    bool cubeReady = false;
    uint32_t readbackTexture = 0;
    uint32_t readbackBuffer = 0;
    void* readbackFence = nullptr; // GLsync
    // How many cube steps have run; for tests and statistics.
    uint64_t cubeStepsRun = 0;
    // When set, render times its parts in the zones "Sky view", "Clouds", "Cloud resolve" and
    // "Cube step" (not owned; the caller runs the profiler's frames).
    GpuProfiler* profiler = nullptr;

private:
    void makeTables();
    void renderClouds(uint32_t target, int width, int height, int cubeFace);
    void resolveClouds();
    void renderCubeStep(int step);
    void readIrradiance(bool wait);
    void drawInto(uint32_t texture, int width, int height);
    void remakeCloudTextures(glm::ivec2 size);
    void beginZone(char const* name);
    void endZone();
};

} // namespace qvl::render

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/InstancedBrickRenderer.h"

namespace qvl::graphics {
class Program;
class ShaderManager;
struct CameraUniforms;
} // namespace qvl::graphics

namespace qvl::render {

// Reflections of the build around shiny bricks (Chrome, Pearl, Foil): two slots, each with two
// cube captures (the one in use and the one being captured), placed each frame from the shiny
// spots within 150 units of the camera by score and by whether they were recently seen on screen
// (occlusion queries read frames later, never stalling while at most four batches wait). A
// capture takes one step a frame per slot (two at the fast refresh): six faces drawn by the
// caller between startFace and finishFace, a copy, then five blurred levels. A slot with nothing
// better to do follows the camera. Main thread only, with the render context current; nothing is
// reported (the blur logs its own failure).
class ReflectionProbes {
public:
    static constexpr int stepCount = 12;
    static constexpr float reach = 150.0f;

    struct Probe {
        uint32_t captureCube = 0;
        uint32_t filteredCube = 0;
        glm::vec3 position{0.0f};
        glm::vec3 boxMin{0.0f}, boxMax{0.0f};
        glm::vec3 clusterMin{0.0f}, clusterMax{0.0f};
        bool ready = false;
        bool followsCamera = false;
    };
    struct Target {
        glm::vec3 position{0.0f};
        glm::vec3 clusterMin{0.0f}, clusterMax{0.0f};
        float visibleScore = 0.0f;
        float hiddenScore = 0.0f;
        bool followsCamera = false;
    };
    struct Slot {
        std::array<Probe, 2> probes{};
        int32_t current = 0;
        float blend = 0.0f;
        float weight = 0.0f;
        bool hasTarget = false;
        Target target;
        int32_t step = -1; // 0..5 faces, 6 copy, 7..11 blur levels 1..5, 12 done, -1 idle
        float elapsedMs = 0.0f;
        uint32_t captureFramebuffer = 0, copyFramebuffer = 0;
        uint32_t depthBuffer = 0;
    };
    struct SpotSight {
        bool seen = false;
        uint32_t seenAtMs = 0;
        int32_t listedAt = 0;
        glm::vec3 spotMin{0.0f}, spotMax{0.0f};
    };
    using SpotKey = std::tuple<uint64_t, int32_t, int32_t, int32_t, int32_t>;
    struct SpotQuery {
        uint32_t query = 0;
        SpotKey key;
    };
    // What the debug overlay shows of a slot; `fraction` is the slot's weight (0..1).
    struct Description {
        bool active = false;
        bool ready = false;
        bool followsCamera = false;
        glm::vec3 position{0.0f};
        glm::vec3 clusterMin{0.0f}, clusterMax{0.0f};
        glm::vec3 boxMin{0.0f}, boxMax{0.0f};
        float fraction = 0.0f;
        int32_t step = -1;
        int32_t stepCount = 0;
    };

    // Creates nothing on the GPU; the clock is SDL's millisecond tick and queries are read from
    // OpenGL until a test replaces the seams below.
    explicit ReflectionProbes(std::shared_ptr<graphics::ShaderManager> shaders);
    ~ReflectionProbes();
    ReflectionProbes(ReflectionProbes const&) = delete;
    ReflectionProbes& operator=(ReflectionProbes const&) = delete;

    // 0 or less: probes off; 1: 128 pixels a face; 2 or more: 512. A change rebuilds everything.
    void setQuality(int level);
    // Row 0..3 (clamped) of the refresh table.
    void setRefresh(int row);
    void place(InstancedBrickRenderer const& bricks, glm::vec3 const& camera, glm::mat4 const& viewProjection);
    void bind() const;
    void passUniforms(graphics::Program* program, glm::vec3 const& viewer) const;
    // True when the slot is at a face step: the face is bound and cleared and `camera` holds its
    // view; false (nothing touched) otherwise.
    bool startFace(int slot, graphics::CameraUniforms& camera, bool& followsCamera);
    void finishFace(int slot);
    void update(float ms);
    void testVisibility();
    Description describe(int slot) const;

    static SpotKey keyOf(InstancedBrickRenderer::ShinySpot const& spot) {
        return {spot.chunkKey, spot.cellKey, spot.gridCorner.x, spot.gridCorner.y, spot.gridCorner.z};
    }

    // Seams: the millisecond clock, and whether a query's result is there and what it is.
    std::function<uint32_t()> clock;
    std::function<bool(uint32_t)> queryAvailable;
    std::function<uint32_t(uint32_t)> queryResult;
    int64_t queriesGenerated = 0;

    std::shared_ptr<graphics::ShaderManager> shaderManager;
    int32_t resolution = 0;
    int32_t refreshIntervalMs = 0;
    int32_t stepsPerFrame = 1;
    float crossfadeMs = 400.0f;
    std::array<Slot, 2> slots{};
    int32_t savedFramebuffer = 0;
    std::array<int32_t, 4> savedViewport{};
    std::array<float, 4> savedClearColor{};
    std::map<SpotKey, SpotSight> sights;
    int32_t placeCount = 0;
    std::vector<InstancedBrickRenderer::ShinySpot> candidates;
    std::vector<std::vector<SpotQuery>> pendingQueries;
    // Read batches, emptied, for the next frames' queries: a still scene allocates no batch.
    std::vector<std::vector<SpotQuery>> spareBatches;
    std::vector<uint32_t> freeQueries;
    uint32_t boxVao = 0, boxBuffer = 0;
    std::vector<glm::vec3> boxVertices;

    // The last place's spots (findShiny's order) and their (visible, hidden) scores, one of
    // each pair 0; kept between frames so that a warmed-up place allocates nothing.
    struct Scores {
        float visible = 0.0f;
        float hidden = 0.0f;
    };
    std::vector<InstancedBrickRenderer::ShinySpot> spots;
    std::vector<Scores> spotScores;

private:
    void startCapture(Slot& slot);
    bool refreshDue(Slot const& slot) const;
    void updateSlot(Slot& slot, float ms);
    void readQueries(uint32_t now);
    void createProbes();
    void destroyProbes();
    void resetSlot(Slot& slot);
    Scores slotScore(Slot const& slot) const;
    // The steps of place, in its order.
    void updateSightings(uint32_t now);
    void scoreSpots(glm::vec3 const& camera, glm::mat4 const& viewProjection, uint32_t now);
    void gatherTargets(glm::vec3 const& camera);
    Target growCluster(size_t seed, glm::vec3 const& camera);
    std::array<Scores, 2> releaseDeserted();
    void rankTargets();
    std::array<bool, 3> keepMatchedSlots(std::array<bool, 2>& claimed);
    void giveNewTargets(std::array<bool, 3> const& isNew, std::array<bool, 2>& claimed,
                        std::array<Scores, 2> const& slotScores);
    void followCamera(glm::vec3 const& camera);

    // Scratch kept between frames, so that a warmed-up place allocates nothing.
    std::vector<size_t> newSpots;
    std::vector<size_t> untaken;
    std::vector<size_t> near;
    std::vector<char> taken;
    std::vector<size_t> stack;
    std::vector<Target> targets;
};

} // namespace qvl::render

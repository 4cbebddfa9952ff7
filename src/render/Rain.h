#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qvl::graphics {
class RenderTarget;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// The client's weather: rain and snow amounts that follow the server's smoothly, surfaces that
// get wet or snowed on over minutes and dry again, lightning in heavy rain, and the drops,
// splashes and flakes drawn procedurally around the camera. An overhead depth map of the world
// (the rain map, 256 units square, re-centred in 32-unit steps) keeps them out of covered
// places; the client loop draws it when `mapNeedsDrawing` asks.
//
// Main thread only; `update` makes the map and so needs the render context current once the
// weather is active at a quality above 0.
class Rain {
public:
    struct Flash {
        float start; // ms after the strike began
        float brightness;
    };

    static constexpr uint32_t dropCounts[4] = {0, 3000, 7000, 14000};
    static constexpr uint32_t splashCounts[4] = {0, 250, 600, 1200};
    static constexpr uint32_t flakeCounts[4] = {0, 2500, 6000, 12000};
    static constexpr uint32_t mapResolutions[4] = {0, 1024, 1024, 2048};
    static constexpr float mapSize = 256.0f;
    static constexpr float mapDepth = 400.0f; // above and below the centre

    // Lightning seeded from the system's random device.
    Rain();
    // The same with a given seed (taken modulo 2^31 - 1, 1 for 0), so tests see the same strikes.
    explicit Rain(uint32_t seed);
    ~Rain();
    Rain(Rain const&) = delete;
    Rain& operator=(Rain const&) = delete;

    // Quality 0 ("Sound Only") to 3, clamped. A change of quality may drop a map of another
    // resolution and retries a failed one.
    void setQuality(int quality, std::shared_ptr<graphics::TextureManager> textures);
    // Advances the amounts, lightning, the weather clock and the map's centre by `ms`. A target
    // or frame time that is not finite counts as 0, so a bad value from the server cannot leave
    // the weather stuck.
    void update(float ms, float rainTarget, float snowTarget, glm::vec3 const& camera);
    // Writes the weather and map entries of the environment block's CPU copy (bytes 112 to 155);
    // the caller uploads the block.
    void passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const;
    // True when the map should be redrawn now: once after it changed or moved, when the caller's
    // brick-change key differs from the last redraw's, and every 100 ms while `timed`.
    bool mapNeedsDrawing(uint32_t key, bool timed, float ms);
    // Binds the map's framebuffer (cleared) and returns its top-down view-projection.
    glm::mat4 useMap();
    // The map's view-projection alone.
    glm::mat4 mapMatrix() const;
    // Binds the map's depth texture to the unit RainMap, when there is a map.
    void bindMap() const;
    // Drops and splashes, then flakes, among the transparent things; `vertexArray` has no
    // attributes, `height` is the viewport's in pixels and `wind` slants them.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, uint32_t vertexArray, float height,
                glm::vec2 const& wind);
    void renderSnow(std::shared_ptr<graphics::ShaderManager> const& shaders, uint32_t vertexArray, float height,
                    glm::vec2 const& wind);
    // "rain 0.50, wetness 0.25, snow 0.00, cover 0.00" and " (inactive)" when inactive.
    std::string getStats() const;
    // Leaving a server: every amount and the lightning to 0, the map to be redrawn.
    void clear();

    // At a quality above 0, with a map, and some rain, wetness, snow or cover.
    bool isActive() const;

    float rain = 0.0f;
    float wetness = 0.0f;
    float snow = 0.0f;
    float cover = 0.0f;
    int32_t quality = 2;
    bool mapFailed = false;
    std::shared_ptr<graphics::TextureManager> textures;
    std::shared_ptr<graphics::RenderTarget> map;
    uint32_t mapResolution = 0;
    glm::vec3 mapCentre{0.0f};
    bool mapDirty = true;
    uint32_t lastMapKey = 0;
    float mapTimerMS = 0.0f;
    double weatherTime = 0.0; // seconds, 0 to 400
    float lightning = 0.0f;
    float lightningCountdownMS = 0.0f;
    float strikeTimeMS = 0.0f;
    std::vector<Flash> flashes;
    uint32_t randomState = 1; // minimal-standard generator, 1 to 2^31 - 2

    // The next uniform value in [0, 1) of the lightning generator.
    float uniform();

private:
    void updateLightning(float ms);
    float pixelScale(std::shared_ptr<graphics::ShaderManager> const& shaders, float height) const;
    void beginDraw(uint32_t vertexArray) const;
    static void endDraw();
};

} // namespace qvl::render

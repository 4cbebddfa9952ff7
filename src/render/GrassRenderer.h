#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render/GrassLayout.h"

namespace qvl::simulation {
class Terrain;
}
namespace qvl::graphics {
class RenderTarget;
class ShaderManager;
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// Grass on the terrain around the camera: rings of clumps made by the "grass" program from
// nothing but the clump's number, pictures from an eight-layer sprite array (four sprites, then
// their normal maps) whose mip levels keep the full-size image's coverage, and a cover map (the
// bricks' depth seen from straight above, over a square that follows the camera) that keeps
// grass from growing through bricks. Not ready without a terrain, a valid "grass" program, grass
// on the terrain or its sprites; then it draws nothing. Main thread only, with the OpenGL
// context current.
class GrassRenderer {
public:
    static constexpr int coverMapSize = 1024;
    static constexpr int spriteLayers = 8;
    // The side of the sprite layers: larger sprite images are shrunk to it as they are read, so
    // the terrain's images cost one decoded image at a time and the array stays 8 MiB.
    static constexpr int spriteSide = 512;

    GrassRenderer(std::shared_ptr<simulation::Terrain> terrain, std::shared_ptr<graphics::ShaderManager> shaders,
                  std::shared_ptr<graphics::TextureManager> textures);
    ~GrassRenderer();
    GrassRenderer(GrassRenderer const&) = delete;
    GrassRenderer& operator=(GrassRenderer const&) = delete;

    // Density level, clamped to 0..4; a new level drops the cover map so that it is made anew.
    void setDensity(int level);
    // Makes the cover map on first need and moves it with the camera (snapped to 16 units).
    void update(glm::vec3 const& camera);
    // True once per change (cover map new or moved, or another brick rebuild count).
    bool coverNeedsDrawing(unsigned brickCount);
    // Binds the cover map (cleared, its viewport) and gives the view to draw the bricks with.
    glm::mat4 useCoverMap() const;
    void render(std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const* lightSpaceMatrices,
                glm::vec2 const& wind, bool hasWater, float waterLevel) const;
    // "off", or "N rings, C clumps out to R studs".
    std::string getStats() const;

    int rings() const { return GrassLayout(density).rings(); }
    float firstReach() const { return GrassLayout(density).firstReach(); }
    float cellSize() const { return GrassLayout(density).cellSize(); }

    std::shared_ptr<simulation::Terrain> terrain;
    graphics::Texture* spriteTexture = nullptr;
    uint32_t heightTexture = 0;
    uint32_t vertexArray = 0;
    int32_t density = 0;
    float grassAmount = 1.0f;
    std::shared_ptr<graphics::RenderTarget> coverMap;
    std::shared_ptr<graphics::TextureManager> textures;
    bool coverFailed = false;
    glm::vec3 coverCentre{1e30f, 1e30f, 1e30f};
    bool coverDirty = true;
    uint32_t lastBrickCount = 0;
    bool ready = false;
    // Instanced draws issued, for tests.
    mutable int64_t drawCalls = 0;

    enum Uniform {
        CellSize,
        CellsAcross,
        Amount,
        Ring,
        Inner,
        Outer,
        LastRing,
        BaseCell,
        FirstReach,
        TerrainSize,
        TerrainSpacing,
        Wind,
        WaterLevel,
        CoverArea,
        CoverTop,
        CoverBottom,
        LightSpaceMatrices,
        AlphaToCoverage,
        UniformCount
    };
    static char const* const uniformNames[UniformCount];
    int32_t locations[UniformCount];
};

} // namespace qvl::render

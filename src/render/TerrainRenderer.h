#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/TerrainTiles.h"

namespace qvl::simulation {
class Terrain;
}
namespace qvl::graphics {
class Material;
class Program;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// Draws the heightmap terrain: the heights go to the GPU once as a float texture, and every
// pass draws one instanced 33 x 33 vertex grid, one instance per tile of the distance quadtree
// around the camera (TerrainTiles). Coloured by the terrain's ground material, or by the grass
// material when that one does not load; without either it is not ready and draws nothing.
// Main thread only, with the OpenGL context current.
class TerrainRenderer {
public:
    static constexpr char const* fallbackMaterial = "Assets/ground/grass.txt";
    static constexpr int gridVertices = 33;
    static constexpr int initialTileCapacity = 256;

    TerrainRenderer(std::shared_ptr<simulation::Terrain> terrain, std::shared_ptr<graphics::ShaderManager> shaders,
                    std::shared_ptr<graphics::TextureManager> textures);
    ~TerrainRenderer();
    TerrainRenderer(TerrainRenderer const&) = delete;
    TerrainRenderer& operator=(TerrainRenderer const&) = delete;

    // Rebuilds and uploads the tile set when the camera moved 4 x spacing or the distance changed.
    void update(glm::vec3 const& camera, float distance);
    // The scene pass, lit with the three sun cascade matrices.
    void render(std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const* lightSpaceMatrices,
                int shadowSoftness, bool coloredShadows) const;
    // A depth pass seen through one light-space matrix.
    void renderDepth(std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const& lightSpaceMatrix) const;
    // The terrain's height there; 0 without a terrain.
    float heightAt(float x, float z) const;

    // "TerrainSize", "TerrainSpacing" and the heights on TerrainHeights for the current program.
    void setHeightUniforms(graphics::Program* program, int sizeLocation, int spacingLocation) const;
    // One instanced draw of the grid over the current tiles; face culling is off meanwhile.
    void draw() const;

    bool ready = false;
    std::shared_ptr<simulation::Terrain> terrain;
    std::unique_ptr<graphics::Material> material;
    uint32_t heightTexture = 0;
    uint32_t gridVertexArray = 0;
    uint32_t gridVertexBuffer = 0;
    uint32_t gridIndexBuffer = 0;
    uint32_t tileBuffer = 0;
    int32_t gridIndexCount = 0;
    uint64_t tileBufferCapacity = initialTileCapacity;
    TerrainTiles tileSet;
    // Instanced draws issued, for tests and the profiler's counts.
    mutable int64_t drawCalls = 0;

    int32_t terrainSizeLocation = -1;
    int32_t terrainSpacingLocation = -1;
    int32_t terrainTextureSizeLocation = -1;
    int32_t shadowSizeLocation = -1;
    int32_t shadowSpacingLocation = -1;
    int32_t shadowMatrixLocation = -1;
    int32_t lightSpaceMatricesLocation = -1;
    int32_t shadowSoftnessLocation = -1;
    int32_t coloredShadowsLocation = -1;

    // The grid the terrain programs place: 33 x 33 vertices (x, 0, z) and two triangles per cell.
    static std::vector<float> gridVertexData();
    static std::vector<uint16_t> gridIndexData();
};

// A one-channel 32-bit float texture of the terrain's heights, nearest filtered and clamped;
// 0 when the heights do not fill width x depth.
uint32_t makeHeightTexture(simulation::Terrain const& terrain);

} // namespace qvl::render

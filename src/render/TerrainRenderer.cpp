/*
 * Keeps a heightmap on the GPU and draws it by repeating one flat grid per tile. The constructor
 * builds the height texture, the grid buffers and a tile buffer without contents, and sets `ready`
 * last; until then update() and both passes return at once. update() has to run before a pass,
 * because it fills both the tile buffer and the tile list from which draw() takes its instance
 * count. render() and renderDepth() each make their own program current, hand it the heights
 * through setHeightUniforms() and end in the shared draw().
 */
#include "render/TerrainRenderer.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include "core/Logger.h"
#include "graphics/Material.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "simulation/Terrain.h"

namespace qvl::render {

uint32_t makeHeightTexture(simulation::Terrain const& terrain) {
    // The sizes are tested for being positive first, since a negative one would turn into a huge
    // size_t. The count must match exactly because glTexImage2D reads width x depth floats from
    // the vector, and a shorter one would be read past its end.
    if (terrain.width <= 0 || terrain.depth <= 0 ||
        terrain.heights.size() != size_t(terrain.width) * size_t(terrain.depth))
        return 0;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // Either side above the driver's limit also gives 0, which leaves the renderer not ready.
    if (terrain.width > largest || terrain.depth > largest) {
        error("The heightmap of terrain " + terrain.folderName + " is larger than this graphics card's textures");
        return 0;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Unpack alignment is context-wide state, so it is set rather than assumed. Rows of floats
    // always fill whole 4-byte units; with 8, a row of 3 floats (12 bytes) would be read as 16 and
    // the heights would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, terrain.width, terrain.depth, 0, GL_RED, GL_FLOAT, terrain.heights.data());
    // The default minifying filter wants mipmaps, and with only level 0 uploaded the texture would
    // be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

std::vector<float> TerrainRenderer::gridVertexData() {
    std::vector<float> vertices;
    vertices.reserve(gridVertices * gridVertices * 3);
    for (int row = 0; row < gridVertices; row++)
        for (int column = 0; column < gridVertices; column++) {
            // Positions count grid steps from 0 to 32, row after row, so the vertex at (column,
            // row) has index row * 33 + column. gridIndexData() relies on this order.
            vertices.push_back(float(column));
            vertices.push_back(0.0f);
            vertices.push_back(float(row));
        }
    return vertices;
}

std::vector<uint16_t> TerrainRenderer::gridIndexData() {
    std::vector<uint16_t> indices;
    int const cells = gridVertices - 1;
    indices.reserve(size_t(cells) * cells * 6);
    for (int row = 0; row < cells; row++)
        for (int column = 0; column < cells; column++) {
            // The last cell, row 31 and column 31, has corner 1054 and its far vertex is 1088, so
            // 16-bit indices suffice. A finer grid may have at most 65536 vertices before they
            // wrap.
            auto corner = uint16_t(row * gridVertices + column);
            // Both triangles share the diagonal and the same winding: cell 0 gives 0, 33, 1 and 1,
            // 33, 34.
            uint16_t const triangles[6] = {corner,
                                           uint16_t(corner + gridVertices),
                                           uint16_t(corner + 1),
                                           uint16_t(corner + 1),
                                           uint16_t(corner + gridVertices),
                                           uint16_t(corner + gridVertices + 1)};
            indices.insert(indices.end(), triangles, triangles + 6);
        }
    return indices;
}

TerrainRenderer::TerrainRenderer(std::shared_ptr<simulation::Terrain> givenTerrain,
                                 std::shared_ptr<graphics::ShaderManager> shaders,
                                 std::shared_ptr<graphics::TextureManager> textures)
    : terrain(std::move(givenTerrain)) {
    LogScope scope("TerrainRenderer::TerrainRenderer");
    // Leaving here keeps every OpenGL name at 0 and `ready` false, so the object can still be
    // destroyed and heightAt() still asks the terrain if there is one.
    if (!terrain || !terrain->loaded)
        return;

    material = std::make_unique<graphics::Material>(terrain->material, textures);
    if (!material->valid) {
        error("Couldn't load " + terrain->material + " for terrain " + terrain->folderName +
              ", it gets the grass instead");
        material = std::make_unique<graphics::Material>(fallbackMaterial, textures);
    }

    heightTexture = makeHeightTexture(*terrain);

    std::vector<float> vertices = gridVertexData();
    std::vector<uint16_t> indices = gridIndexData();
    gridIndexCount = int32_t(indices.size());
    glGenVertexArrays(1, &gridVertexArray);
    glGenBuffers(1, &gridVertexBuffer);
    glGenBuffers(1, &gridIndexBuffer);
    glGenBuffers(1, &tileBuffer);
    glBindVertexArray(gridVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, gridVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    // glVertexAttribPointer records the buffer bound at that moment, so the tile buffer must be
    // bound before attribute 1 is described, just as the grid buffer was for attribute 0.
    glBindBuffer(GL_ARRAY_BUFFER, tileBuffer);
    // Only storage is reserved here, 256 tiles of 16 bytes; update() writes the contents.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(tileBufferCapacity * sizeof(TerrainTile)), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(TerrainTile), nullptr);
    // Attribute 1 advances once per instance instead of once per vertex, so all 1089 vertices of a
    // grid see the same tile.
    glVertexAttribDivisor(1, 1);
    // The index buffer binding belongs to the vertex array, so it is made while that array is
    // bound and is not undone before the array is released.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gridIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Locations differ between programs, so the size and spacing are looked up in each. Without
    // shaders they stay -1, which glUniform calls ignore.
    if (shaders) {
        graphics::Program const* lit = shaders->terrain;
        graphics::Program const* depth = shaders->terrainShadow;
        terrainSizeLocation = lit->getUniformLocation("TerrainSize");
        terrainSpacingLocation = lit->getUniformLocation("TerrainSpacing");
        terrainTextureSizeLocation = lit->getUniformLocation("TerrainTextureSize");
        shadowSizeLocation = depth->getUniformLocation("TerrainSize");
        shadowSpacingLocation = depth->getUniformLocation("TerrainSpacing");
        shadowMatrixLocation = depth->getUniformLocation("lightSpaceMatrix");
        lightSpaceMatricesLocation = lit->getUniformLocation("lightSpaceMatricies");
        shadowSoftnessLocation = lit->getUniformLocation("shadowSoftness");
        coloredShadowsLocation = lit->getUniformLocation("coloredShadows");
    }

    ready = material->valid && heightTexture != 0;
    if (!ready)
        return;
    info("Terrain " + terrain->folderName + " ready to draw, heights " + std::to_string(terrain->width) + "x" +
         std::to_string(terrain->depth));
}

TerrainRenderer::~TerrainRenderer() {
    material.reset();
    // OpenGL ignores the name 0 in these deletes, so a constructor that returned early needs no
    // special case.
    glDeleteTextures(1, &heightTexture);
    glDeleteBuffers(1, &gridVertexBuffer);
    glDeleteBuffers(1, &gridIndexBuffer);
    glDeleteBuffers(1, &tileBuffer);
    glDeleteVertexArrays(1, &gridVertexArray);
}

void TerrainRenderer::update(glm::vec3 const& camera, float distance) {
    if (!ready)
        return;
    // False means the tiles are unchanged, and the buffer still holds them from the last upload.
    if (!tileSet.update(camera, distance, terrain->spacing, terrain->lowest, terrain->highest))
        return;
    std::vector<TerrainTile> const& tiles = tileSet.tiles;
    glBindBuffer(GL_ARRAY_BUFFER, tileBuffer);
    if (tileBufferCapacity < tiles.size()) {
        // Growing to twice the need spares a reallocation at each small increase: 300 tiles in a
        // buffer for 256 make room for 600. The buffer keeps its name, so the vertex array's
        // attribute stays valid.
        tileBufferCapacity = tiles.size() * 2;
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(tileBufferCapacity * sizeof(TerrainTile)), nullptr, GL_DYNAMIC_DRAW);
    }
    if (!tiles.empty())
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(tiles.size() * sizeof(TerrainTile)), tiles.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void TerrainRenderer::setHeightUniforms(graphics::Program* /*program*/, int sizeLocation, int spacingLocation) const {
    // glUniform calls act on the current program, so the caller must have made it current first;
    // the locations must come from that same program.
    glUniform2i(sizeLocation, terrain->width, terrain->depth);
    glUniform1f(spacingLocation, terrain->spacing);
    glActiveTexture(GL_TEXTURE0 + graphics::TerrainHeights);
    glBindTexture(GL_TEXTURE_2D, heightTexture);
}

void TerrainRenderer::render(std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const* lightSpaceMatrices,
                             int shadowSoftness, bool coloredShadows) const {
    if (!ready || !shaders)
        return;
    graphics::Program* program = shaders->terrain;
    program->use(true);
    // Three consecutive matrices are read from the pointer. With null, the program keeps the
    // values it was last given.
    if (lightSpaceMatrices)
        glUniformMatrix4fv(lightSpaceMatricesLocation, 3, GL_FALSE, glm::value_ptr(lightSpaceMatrices[0]));
    glUniform1i(shadowSoftnessLocation, shadowSoftness);
    glUniform1i(coloredShadowsLocation, coloredShadows ? 1 : 0);
    glUniform1f(terrainTextureSizeLocation, terrain->textureSize);
    setHeightUniforms(program, terrainSizeLocation, terrainSpacingLocation);
    material->use(shaders);
    draw();
}

void TerrainRenderer::renderDepth(std::shared_ptr<graphics::ShaderManager> shaders,
                                  glm::mat4 const& lightSpaceMatrix) const {
    if (!ready || !shaders)
        return;
    graphics::Program* program = shaders->terrainShadow;
    program->use();
    graphics::UniformMat(shadowMatrixLocation, lightSpaceMatrix);
    setHeightUniforms(program, shadowSizeLocation, shadowSpacingLocation);
    draw();
}

float TerrainRenderer::heightAt(float x, float z) const { return terrain ? terrain->heightAt(x, z) : 0.0f; }

void TerrainRenderer::draw() const {
    std::vector<TerrainTile> const& tiles = tileSet.tiles;
    // An empty set is left out of the draw count too.
    if (tiles.empty())
        return;
    // The caller's culling state is remembered, so a pass that had it off does not find it on
    // afterwards.
    GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(gridVertexArray);
    // The null pointer is an offset of 0 into the index buffer held by the vertex array. Each
    // instance takes 32 x 32 x 6 = 6144 indices.
    glDrawElementsInstanced(GL_TRIANGLES, gridIndexCount, GL_UNSIGNED_SHORT, nullptr, GLsizei(tiles.size()));
    drawCalls++;
    glBindVertexArray(0);
    if (culling)
        glEnable(GL_CULL_FACE);
}

} // namespace qvl::render

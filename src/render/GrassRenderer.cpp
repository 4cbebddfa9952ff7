/*
 * Draws a terrain's grass as instanced clumps in rings around the camera, plus one coarse pass
 * over the whole reach. The constructor loads the sprites and heights and sets `ready` only when
 * all of it worked; the other methods do nothing useful without it. Each frame, update places the
 * cover map, coverNeedsDrawing tells whether it has to be redrawn, useCoverMap binds it and gives
 * the matrix to draw it with, and render then samples it. Density, cover centre and the dirty flag
 * are the state these steps share.
 */
#include "render/GrassRenderer.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "graphics/TextureManager.h"
#include "render/GrassSprites.h"
#include "render/TerrainRenderer.h"
#include "simulation/Terrain.h"

namespace qvl::render {

// The constructor stores each location under its name's index here, and render reads it by
// constants such as Amount, so the order must match theirs.
char const* const GrassRenderer::uniformNames[UniformCount] = {
    "GrassCellSize",    "GrassCellsAcross",    "GrassAmount",     "GrassRing",       "GrassInner",
    "GrassOuter",       "GrassLastRing",       "GrassBaseCell",   "GrassFirstReach", "TerrainSize",
    "TerrainSpacing",   "GrassWind",           "GrassWaterLevel", "GrassCoverArea",  "GrassCoverTop",
    "GrassCoverBottom", "lightSpaceMatricies", "alphaToCoverage"};

GrassRenderer::GrassRenderer(std::shared_ptr<simulation::Terrain> givenTerrain,
                             std::shared_ptr<graphics::ShaderManager> shaders,
                             std::shared_ptr<graphics::TextureManager> givenTextures)
    : terrain(std::move(givenTerrain)), textures(std::move(givenTextures)) {
    // OpenGL ignores a uniform set at location -1, so a name that was never looked up does no
    // harm.
    std::fill(std::begin(locations), std::end(locations), -1);
    LogScope scope("GrassRenderer::GrassRenderer");
    if (!terrain || !terrain->loaded || !shaders || !shaders->grass || !shaders->grass->compiled || !textures)
        return;
    float amount = terrain->grass;
    // Written as a negation so that a NaN amount also means no grass.
    if (!(amount > 0.0f)) {
        grassAmount = 0.0f;
        return;
    }
    grassAmount = std::min(amount, 1.0f);

    std::string folder = getFolderFromPath(terrain->path);
    spriteTexture = textures->createTexture(spriteLayers, "grassSprites|" + folder, true);
    // Layers are added only to a texture that has none yet, so one that already holds this
    // folder's sprites isn't filled twice.
    if (spriteTexture && !spriteTexture->valid && spriteTexture->layersAdded == 0) {
        for (std::string const& sprite : terrain->grassSprites)
            spriteTexture->addLayer(sprite, false, 0, spriteSide);
        if (spriteTexture->valid) {
            spriteTexture->setFilter(GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
            spriteTexture->setWrapping(GL_CLAMP_TO_EDGE);
            adjustSpriteMipmaps(spriteTexture->handle, 4);
        }
    }
    if (!spriteTexture || !spriteTexture->valid) {
        error("Couldn't load the grass sprites in " + terrain->folderName +
              "'s grass folder, there won't be any grass");
        return;
    }

    heightTexture = makeHeightTexture(*terrain);
    if (heightTexture == 0)
        return;
    // No vertex buffers are attached to it, but a core profile context still needs a vertex array
    // bound to draw.
    glGenVertexArrays(1, &vertexArray);
    for (int i = 0; i < UniformCount; i++)
        locations[i] = shaders->grass->getUniformLocation(uniformNames[i]);
    ready = true;
    info("Grass ready for terrain " + terrain->folderName);
}

// Needs the OpenGL context. The handles are checked because the constructor can return before
// making them.
GrassRenderer::~GrassRenderer() {
    coverMap.reset();
    if (spriteTexture)
        spriteTexture->markForCleanup();
    if (heightTexture)
        glDeleteTextures(1, &heightTexture);
    if (vertexArray)
        glDeleteVertexArrays(1, &vertexArray);
}

void GrassRenderer::setDensity(int level) {
    level = std::clamp(level, 0, GrassLayout::levels - 1);
    if (level == density)
        return;
    density = level;
    // The side of the covered square depends on the density, so the old contents no longer fit.
    // The next update makes a new map, and clearing `coverFailed` gives it another try after a
    // failure.
    coverMap.reset();
    coverFailed = false;
    coverDirty = true;
}

// Call this before coverNeedsDrawing: it makes the cover map on first use and marks it dirty
// whenever the snapped centre moves.
void GrassRenderer::update(glm::vec3 const& camera) {
    if (!ready || density <= 0 || grassAmount <= 0.0f || coverFailed)
        return;
    if (!coverMap) {
        graphics::RenderTarget::RenderTargetSettings settings;
        settings.width = settings.height = coverMapSize;
        // Only depth is kept, as a texture that render can sample, since the map has to tell
        // heights and no colours.
        settings.color = false;
        settings.depth = true;
        settings.minFilter = GL_NEAREST;
        settings.magFilter = GL_NEAREST;
        settings.depthBuffer = false;
        coverMap = std::make_shared<graphics::RenderTarget>(settings, textures);
        if (!coverMap->complete) {
            error("Couldn't make the grass cover map, there won't be any grass");
            coverMap.reset();
            // Remembered so that a failure isn't retried and logged again on every call;
            // setDensity clears it.
            coverFailed = true;
            return;
        }
        coverDirty = true;
    }
    glm::vec3 centre = grassCoverCentre(camera);
    // Moving within one snapping step changes nothing: going from x = 17 to 23 keeps the centre at
    // 16, and reaching 24 moves it to 32.
    if (centre != coverCentre) {
        coverCentre = centre;
        coverDirty = true;
    }
}

// Answering true also clears the dirty flag and stores the brick count, so the caller must draw
// the map then; asking twice would lose the redraw.
bool GrassRenderer::coverNeedsDrawing(unsigned brickCount) {
    if (!ready || density <= 0 || grassAmount <= 0.0f || !coverMap)
        return false;
    if (!coverDirty && brickCount == lastBrickCount)
        return false;
    coverDirty = false;
    lastBrickCount = brickCount;
    return true;
}

// The matrix uses the same centre and side that render passes to the shader, which keeps the
// lookups lined up with what was drawn.
glm::mat4 GrassRenderer::useCoverMap() const {
    if (coverMap)
        coverMap->use();
    return grassCoverMatrix(coverCentre, GrassLayout(density).coverSide());
}

// `shaders` should hold the same grass program as at construction, because the uniform locations
// were looked up there. `lightSpaceMatrices` may be null, but otherwise must point to three
// matrices in a row.
void GrassRenderer::render(std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const* lightSpaceMatrices,
                           glm::vec2 const& wind, bool hasWater, float waterLevel) const {
    if (!ready || density <= 0 || grassAmount <= 0.0f || !coverMap || !shaders)
        return;
    GrassLayout const layout(density);
    float const side = layout.coverSide();
    shaders->grass->use(true);
    glUniform1f(locations[Amount], grassAmount);
    glUniform1f(locations[BaseCell], layout.cellSize());
    glUniform1f(locations[FirstReach], layout.firstReach());
    glUniform2i(locations[TerrainSize], terrain->width, terrain->depth);
    glUniform1f(locations[TerrainSpacing], terrain->spacing);
    glUniform2f(locations[Wind], wind.x, wind.y);
    // Without water the level lies far below any terrain, so no height counts as under water.
    glUniform1f(locations[WaterLevel], hasWater ? waterLevel : -1e30f);
    // The lowest x and z corner of the covered square, then its side: centre 32 and side 128 give
    // a corner at -32.
    glUniform3f(locations[CoverArea], coverCentre.x - side / 2.0f, coverCentre.z - side / 2.0f, side);
    glUniform1f(locations[CoverTop], coverCentre.y + GrassLayout::coverHalfHeight);
    glUniform1f(locations[CoverBottom], coverCentre.y - GrassLayout::coverHalfHeight);
    if (lightSpaceMatrices)
        glUniformMatrix4fv(locations[LightSpaceMatrices], 3, GL_FALSE, glm::value_ptr(lightSpaceMatrices[0]));

    glActiveTexture(GL_TEXTURE0 + graphics::TerrainHeights);
    glBindTexture(GL_TEXTURE_2D, heightTexture);
    if (coverMap->depthTexture)
        coverMap->depthTexture->bind(graphics::GrassCover);
    spriteTexture->bind(graphics::GrassSprites);

    // Culling goes off so that both faces of the triangles are drawn, and comes back afterwards
    // only if it was on.
    GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    // Alpha to coverage works through the samples of a multisampled target, so it is used only
    // when there is more than one. The shader is told which case applies.
    bool coverage = samples > 1;
    glUniform1i(locations[AlphaToCoverage], coverage ? 1 : 0);
    if (coverage)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);

    glBindVertexArray(vertexArray);
    // Draws across x across clumps, each an instance of 12 vertices, or four triangles.
    auto drawRing = [&](int ring, int across, float cell, float inner, float outer, bool last) {
        glUniform1i(locations[Ring], ring);
        glUniform1i(locations[CellsAcross], across);
        glUniform1f(locations[CellSize], cell);
        glUniform1f(locations[Inner], inner);
        glUniform1f(locations[Outer], outer);
        glUniform1i(locations[LastRing], last ? 1 : 0);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 12, GLsizei(across) * GLsizei(across));
        drawCalls++;
    };
    for (int ring = 0; ring < layout.rings(); ring++) {
        float scale = std::ldexp(1.0f, ring);
        float outer = layout.firstReach() * scale;
        // Half of a ring's outer reach is the outer reach of the ring before it, so the rings join
        // without a gap: at level 1 they cover 0 to 24 and 24 to 48.
        drawRing(ring, layout.ringCellsAcross(ring), layout.cellSize() * scale, ring == 0 ? 0.0f : outer * 0.5f, outer,
                 ring == layout.rings() - 1);
    }
    // The far pass is marked by ring -1 and starts at 0, so it lies over all the rings instead of
    // beginning where they end. At level 1 it has 33 cells across, or 1089 clumps.
    drawRing(-1, layout.farCellsAcross(), GrassLayout::farCellSize, 0.0f, layout.outerReach(), true);
    glBindVertexArray(0);
    if (coverage)
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (culling)
        glEnable(GL_CULL_FACE);
}

std::string GrassRenderer::getStats() const {
    if (!ready || density <= 0 || grassAmount <= 0.0f)
        return "off";
    return GrassLayout(density).stats();
}

} // namespace qvl::render

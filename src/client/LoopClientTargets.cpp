// The client's off-screen images, the sun's shadow cascades and the god rays.
#include "client/LoopClient.h"

#include <GL/glew.h>

#include "client/SceneTargetRules.h"
#include "client/SceneVertexArrays.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/Model.h"
#include "graphics/Program.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/VertexArray.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "render/InstancedBrickRenderer.h"
#include "render/PointLights.h"
#include "render/Skybox.h"
#include "render/TerrainRenderer.h"
#include "simulation/DynamicType.h"

namespace qvl::client {

namespace {

using graphics::RenderTarget;

// Settings shared by the sun's depth map and its tint map, with a layer for each of the three
// cascades.
RenderTarget::RenderTargetSettings sunShadowSettings(int32_t size, bool colour) {
    RenderTarget::RenderTargetSettings settings;
    settings.width = settings.height = static_cast<uint32_t>(size);
    settings.color = colour;
    settings.channels = 3;
    settings.depth = true;
    settings.layers = 3;
    settings.shadowCompare = true;
    settings.wrapping = GL_CLAMP_TO_EDGE;
    // The tint map is cleared to white, the neutral value for the GL_MIN blending in
    // drawTintCasters, so light that meets no coloured brick stays untinted.
    for (float& channel : settings.clearColor)
        channel = colour ? 1.0f : 0.0f;
    return settings;
}

// Draws into each layer once, which clears it, so a map never sampled yet reads as unshadowed.
void clearLayers(RenderTarget& target) {
    for (int32_t layer = 0; layer < static_cast<int32_t>(target.settings.layers); layer++)
        target.useLayer(layer);
}

} // namespace

// Applies the shadow settings and can be called again after a change: a map is rebuilt just when
// it is missing or its size differs. Softness is held to 0..3, so a setting of 5 becomes 3.
void LoopClient::createShadowTarget(SettingManager const& settings) {
    data.shadowSoftness = std::clamp(settings.getInt("graphics/shadowsoftness"), 0, 3);
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    SceneTargetRules::SunShadows sun =
        SceneTargetRules::sunShadows(settings.getInt("graphics/shadowresolution"), static_cast<int>(maxTexture));
    data.shadowsEnabled = sun.on;
    if (!data.shadowTarget || data.shadowResolution != sun.size) {
        data.shadowResolution = sun.size;
        // The new layers hold no shadows yet, so whatever was drawn for the old map no longer
        // counts and the cascades are marked for drawing again.
        data.shadowCascadeValid.fill(false);
        data.shadowTarget = std::make_shared<RenderTarget>(sunShadowSettings(sun.size, false), data.textureManager);
        clearLayers(*data.shadowTarget);
        // clearLayers leaves the last layer of the new map bound; this returns drawing to the
        // context's own framebuffer.
        data.renderContext->select();
    }
    data.coloredShadows = settings.getBool("graphics/shadowcolor");
    if (data.pointLights) {
        data.pointLights->setShadowSettings(
            settings.getInt("graphics/pointshadows"),
            SceneTargetRules::pointShadowSize(settings.getInt("graphics/pointshadowquality")), data.coloredShadows,
            data.textureManager);
        data.pointLights->maxLights = SceneTargetRules::pointLightLimit(settings.getBool("graphics/extrapointlights"));
    }
    // The tint size is derived from coloredShadows and shadowResolution, so both must be updated
    // above before it is asked for.
    int32_t tint = SceneTargetRules::tintSize(data.coloredShadows, data.shadowResolution);
    if (!data.shadowTintTarget || data.shadowTintResolution != tint) {
        data.shadowTintResolution = tint;
        data.shadowTintTarget = std::make_shared<RenderTarget>(sunShadowSettings(tint, true), data.textureManager);
        clearLayers(*data.shadowTintTarget);
        data.renderContext->select();
    }
}

// Drops both images before reading the quality, so a size of 0 leaves null targets and no stale
// image. The size depends on the window as well, so a resize calls for this again.
void LoopClient::createWaterTargets(SettingManager const& settings) {
    data.waterReflectionTarget.reset();
    data.waterRefractionTarget.reset();
    // The setting counts just when the tessellation program exists.
    data.waterTessellation =
        settings.getBool("graphics/watertessellation") && data.shaderManager && data.shaderManager->waterTess;
    glm::ivec2 size = SceneTargetRules::waterTargetSize(settings.getInt("graphics/waterquality"),
                                                        data.renderContext->width, data.renderContext->height);
    if (size.x <= 0)
        return;
    RenderTarget::RenderTargetSettings water;
    water.width = static_cast<uint32_t>(size.x);
    water.height = static_cast<uint32_t>(size.y);
    water.channels = 3;
    water.wrapping = GL_REPEAT;
    data.waterReflectionTarget = std::make_shared<RenderTarget>(water, data.textureManager);
    data.waterRefractionTarget = std::make_shared<RenderTarget>(water, data.textureManager);
    data.renderContext->select();
}

// Makes the mask at half the window's size, with at least one pixel a side: a width of 1 would
// halve to 0. With no samples set there is no target at all.
void LoopClient::createGodRayTarget(SettingManager const& settings) {
    data.godRaySamples = SceneTargetRules::godRaySamples(settings.getInt("graphics/godrayquality"));
    data.godRayTarget.reset();
    if (data.godRaySamples <= 0)
        return;
    RenderTarget::RenderTargetSettings mask;
    mask.width = static_cast<uint32_t>(std::max(1, data.renderContext->width / 2));
    mask.height = static_cast<uint32_t>(std::max(1, data.renderContext->height / 2));
    mask.channels = 1;
    mask.depth = false;
    // The mask needs depth for its own test, where the sky is hidden by what was drawn before it,
    // but renderGodRays reads back just the colour.
    mask.depthBuffer = true;
    mask.wrapping = GL_CLAMP_TO_BORDER;
    data.godRayTarget = std::make_shared<RenderTarget>(mask, data.textureManager);
    data.renderContext->select();
    if (!data.godRayTarget->complete || !data.godRayTarget->colorTexture) {
        error("Couldn't make the god ray mask, there won't be any god rays");
        data.godRayTarget.reset();
        // Zero samples turn the effect off in renderGodRays too, so a failed target is not tried
        // again each frame.
        data.godRaySamples = 0;
    }
}

// Decides which cascades are drawn this frame and writes the answer to flags, which must have room
// for three. It comes before renderShadowCascades, which takes the same flags and the matrices
// updated here.
void LoopClient::pickShadowCascades(bool* flags) {
    glm::mat4 candidates[3];
    float extents[3] = {0, 0, 0};
    glm::vec3 cameraPosition(0.0f);
    if (data.shadowsEnabled && simulation.camera && data.shaderManager) {
        graphics::EnvironmentUniforms const& environment = data.shaderManager->environmentUniforms;
        simulation.camera->calculateLightSpaceMatricies(environment.lightDirection, environment.fogEnd,
                                                        data.shadowResolution, candidates, extents);
        cameraPosition = simulation.camera->getPosition();
    }
    // The same condition that filled the candidates is passed along, because without shadows, a
    // camera or shaders the matrices above hold nothing usable.
    SceneTargetRules::pickCascades({data.shadowCascadeMatrices, data.shadowCascadeExtents, data.shadowCascadeOrigins,
                                    data.shadowCascadeValid, data.shadowFrameCounter},
                                   data.shadowsEnabled && simulation.camera && data.shaderManager, candidates, extents,
                                   cameraPosition, flags);
}

// Draws the chosen cascades into their layers of the sun's shadow map. A cascade that is not
// flagged keeps its earlier image, which still fits because its matrix belongs to that image.
void LoopClient::renderShadowCascades(bool const* flags) {
    static char const* const zoneNames[3] = {"Cascade 0 (near)", "Cascade 1 (mid)", "Cascade 2 (far)"};
    auto const& shaders = data.shaderManager;
    // Casters between the sun and the near plane of a cascade are pressed onto that plane instead
    // of being cut away, so they still cast a shadow.
    glEnable(GL_DEPTH_CLAMP);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A softer shadow gets a larger slope offset against self-shadowing: softness 2 gives a factor
    // of 3.
    glPolygonOffset(static_cast<float>(data.shadowSoftness + 1), 1.0f);
    shaders->basicUniforms.drawSwitch1 = 0;
    shaders->basicUniforms.drawSwitch2 = 0;
    shaders->updateBasicUBO();
    // Settled here even when no cascade is drawn, because bindLitShadows hands it to the lit
    // shaders. So this runs before renderScene. Without translucent bricks the tint draws are
    // saved.
    data.drawTintedShadows = data.coloredShadows && data.brickRenderer && data.brickRenderer->hasTransparentBricks();
    for (int i = 0; i < 3 && data.shadowsEnabled && data.shadowTarget; i++) {
        if (!flags[i])
            continue;
        data.gpuProfiler->begin(zoneNames[i]);
        glm::mat4 const& matrix = data.shadowCascadeMatrices[static_cast<size_t>(i)];
        data.shadowTarget->useLayer(i);
        drawModelCasters(matrix);
        if (data.terrainRenderer)
            data.terrainRenderer->renderDepth(shaders, matrix);
        // Bricks are drawn by their back faces, which moves the stored depth away from the lit
        // side. The models above were drawn with both.
        glCullFace(GL_FRONT);
        // Translucent bricks go into one map or the other: the tint map when tinting is on, the
        // depth map when it is off.
        drawBrickCasters(matrix, 0.5f, std::nullopt, true, !data.drawTintedShadows, false);
        if (data.drawTintedShadows && data.shadowTintTarget) {
            data.shadowTintTarget->useLayer(i);
            drawTintCasters(matrix, std::nullopt);
        }
        glCullFace(GL_BACK);
        data.gpuProfiler->end();
    }
    glDisable(GL_DEPTH_CLAMP);
}

// Works in two steps: a small mask is drawn with the world blocking the sky, then a full-screen
// pass samples it from the sun's place on the screen and adds the result to the image. It runs
// after the scene, since it adds to what is already there.
void LoopClient::renderGodRays() {
    auto const& shaders = data.shaderManager;
    render::Camera const* camera = simulation.camera.get();
    if (!shaders || !camera)
        return;
    // Collects the reasons to skip the effect in one place, before any drawing state is touched;
    // it also yields the sun's screen position and the strength.
    SceneTargetRules::GodRays rays = SceneTargetRules::godRays(
        data.godRaySamples > 0 && data.godRayTarget != nullptr, shaders->skyUniforms.dayKind, own.frameNightAmount,
        shaders->environmentUniforms.sunDirection, camera->getDirection(), shaders->cameraUniforms.projection,
        shaders->cameraUniforms.rotationView);
    if (!rays.draw)
        return;

    data.gpuProfiler->begin("God rays");
    glm::mat4 viewProjection = shaders->cameraUniforms.projection * shaders->cameraUniforms.view;
    data.godRayTarget->use();
    shaders->basicUniforms.drawSwitch1 = 0;
    shaders->basicUniforms.drawSwitch2 = 0;
    shaders->updateBasicUBO();
    drawModelCasters(viewProjection);
    // Translucent bricks are left out, so the sun still shines through them in the mask.
    drawBrickCasters(viewProjection, 0.5f, std::nullopt, true, false, true);
    if (data.terrainRenderer)
        data.terrainRenderer->renderDepth(shaders, viewProjection);

    // Open sky stays lit in the mask; whatever was drawn above hides the sun behind it.
    shaders->godRayMask->use();
    graphics::Program const* mask = shaders->godRayMask;
    glUniform1i(mask->getUniformLocation("cloudsOn"), data.skybox && data.skybox->simulatedSky ? 1 : 0);
    glUniform2f(mask->getUniformLocation("maskSize"), static_cast<float>(data.godRayTarget->settings.width),
                static_cast<float>(data.godRayTarget->settings.height));
    glBindVertexArray(data.emptyVao ? data.emptyVao->vao : 0);
    // A sky fragment at the cleared far depth passes where no caster was drawn and fails where one
    // was.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);

    // The mask must no longer be the bound target when it is sampled below; reading a texture
    // while drawing into it is undefined in OpenGL.
    data.renderContext->select();
    shaders->godRay->use();
    data.godRayTarget->colorTexture->bind(graphics::GodRayMask);
    glUniform2f(data.godRaySunPositionLoc, rays.sunScreenPosition.x, rays.sunScreenPosition.y);
    glUniform1i(data.godRaySampleCountLoc, data.godRaySamples);
    glUniform1f(data.godRayStrengthLoc, rays.strength);
    // The rays cover the whole screen whatever its depths are, and must leave those depths
    // unchanged.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // Source and target are simply added, so rays can brighten a pixel but not darken it: 0.6 with
    // a ray of 0.3 gives 0.9.
    glBlendFunc(GL_ONE, GL_ONE);
    // Uses the vertex array still bound from the mask's sky triangle, which is why it is released
    // after this draw and not before.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glBindVertexArray(0);
    data.gpuProfiler->end();
}

} // namespace qvl::client

/*
 * Draws a scene of bricks, with terrain, grass, weather and particles where they are set, into an
 * offscreen target whose pixels can be read back. The constructor builds the shaders, renderers
 * and targets, and drawFrame then runs one frame: camera and environment, changed brick chunks,
 * shadow and cover maps, lights, reflection probes, and last the visible scene. The passes share
 * the GL state, the camera uniforms and the light space matrices filled by drawShadows, so their
 * order matters. A GL context must be current from construction to destruction, and readPixels
 * belongs after drawFrame.
 */
#include "RenderScene.h"

#include <cmath>

#include <GL/glew.h>

#include "bricks/BrickHolder.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "graphics/TextureManager.h"
#include "render/GpuProfiler.h"
#include "render/GrassRenderer.h"
#include "render/SimulatedSky.h"
#include "render/TerrainRenderer.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::tools {

using graphics::RenderTarget;

// The shader and texture managers come first because the renderer, targets, skybox and probes are
// built with them. The shader list and the catalogue are named by relative paths, so the working
// folder must be the game folder. A failed shader list is only recorded in shaderListFailed and
// does not stop construction.
RenderScene::RenderScene(Options const& given) : options(given) {
    shaders = std::make_shared<graphics::ShaderManager>();
    shaderListFailed = shaders->readShaderList("Shaders/shadersList.txt");
    textures = std::make_shared<graphics::TextureManager>();
    if (options.loadCatalogue) {
        types.load("Assets/brick/types", "", false);
        prints.load("Assets/brick/prints", "");
    }
    // Without this option world stays null, and the holder and the camera are handed that null
    // pointer.
    if (options.physics)
        world = std::make_shared<simulation::PhysicsWorld>();
    renderer = std::make_unique<render::InstancedBrickRenderer>(shaders, textures, &types, &prints);
    holder = std::make_unique<bricks::BrickHolder>(world, &types, nullptr);
    holder->setRenderer(renderer.get());
    camera = std::make_shared<render::Camera>(static_cast<float>(options.width) / static_cast<float>(options.height),
                                              90.0f, 0.5f, 1000.0f);

    RenderTarget::RenderTargetSettings colour;
    colour.width = static_cast<uint32_t>(options.width);
    colour.height = static_cast<uint32_t>(options.height);
    colour.channels = 4;
    colour.clearColor[0] = 0.0f;
    colour.clearColor[1] = 0.0f;
    colour.clearColor[2] = 0.0f;
    colour.clearColor[3] = 1.0f;
    colour.depthBuffer = true;
    target = std::make_unique<RenderTarget>(colour, textures);

    // One square layer for each of the three light space matrices, with depth only. The layer
    // count must match the loops over three cascades here and in drawShadows.
    RenderTarget::RenderTargetSettings sun;
    sun.width = sun.height = static_cast<uint32_t>(options.shadowSize);
    sun.color = false;
    sun.depth = true;
    sun.layers = 3;
    sun.shadowCompare = true;
    sun.depthBuffer = false;
    shadowTarget = std::make_unique<RenderTarget>(sun, textures);

    // Starts as a copy of the sun's settings, so both targets have the same layers, then halves
    // the size: 2048 becomes 1024. The maximum keeps a shadow size of 1 from becoming 0.
    RenderTarget::RenderTargetSettings tint = sun;
    tint.width = tint.height = static_cast<uint32_t>(std::max(1, options.shadowSize / 2));
    tint.color = true;
    tint.channels = 3;
    // White is the neutral start for drawCasterTint, which keeps the smaller value of each colour
    // channel: where no coloured brick is drawn, the light stays untinted.
    for (float& value : tint.clearColor)
        value = 1.0f;
    tintTarget = std::make_unique<RenderTarget>(tint, textures);
    for (int i = 0; i < 3; i++) {
        shadowTarget->useLayer(i);
        tintTarget->useLayer(i);
    }
    skybox = std::make_unique<render::Skybox>(shaders);
    // No vertex buffers are ever attached to this array. It exists because a core profile draw
    // needs some vertex array bound, even when the shader reads no attributes.
    glGenVertexArrays(1, &skyVertexArray);
    pointLights = std::make_unique<render::PointLights>();
    probes = std::make_unique<render::ReflectionProbes>(shaders);
}

// Tears down by hand so that the order does not hang on how the members are declared. The holder
// has a plain pointer to the renderer, so it is detached and destroyed before the renderer goes.
RenderScene::~RenderScene() {
    glDeleteVertexArrays(1, &skyVertexArray);
    probes.reset();
    pointLights.reset();
    grass.reset();
    terrain.reset();
    skybox.reset();
    if (holder)
        holder->setRenderer(nullptr);
    holder.reset();
    renderer.reset();
}

// Places the camera to look down at 45 degrees on the box from outside its bounding sphere. A box
// from 0,0,0 to 20,10,20 has a diagonal of 30, so a radius of 15 and a distance of 15 * 1.6 + 1 =
// 25, which puts the camera near 10, 22.7, -7.7. The lower limit of 1 on the radius keeps the
// camera 2.6 away from a box of no size.
void RenderScene::frameBox(glm::vec3 const& boxMin, glm::vec3 const& boxMax) {
    glm::vec3 centre = (boxMin + boxMax) * 0.5f;
    float radius = std::max(1.0f, glm::length(boxMax - boxMin) * 0.5f);
    glm::vec3 direction = glm::normalize(glm::vec3(0.0f, -1.0f, 1.0f));
    camera->setDirection(direction);
    camera->setPosition(centre - direction * (radius * 1.6f + 1.0f));
}

// Fills lightSpaceMatrices for every later pass that takes the sun's shadows, and draws the three
// cascades. The matrices have to be set even when the sun casts nothing, since those passes read
// them regardless.
void RenderScene::drawShadows() {
    // Moves any point ten million units sideways, far outside the area a shadow map covers, so
    // lookups through it find no shadow.
    glm::mat4 const noShadow(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                             glm::vec4(10000000, 10000000, 0, 1));
    if (!sunShadows) {
        for (glm::mat4& matrix : lightSpaceMatrices)
            matrix = noShadow;
        return;
    }
    camera->calculateLightSpaceMatricies(environment.lightDirection, environment.fogEnd, options.shadowSize,
                                         lightSpaceMatrices, nullptr);
    bool tinted = coloredShadows && renderer->hasTransparentBricks();
    // Casters in front of the light's near plane are flattened onto it instead of being clipped
    // away, so they still throw shadows into the cascade.
    glEnable(GL_DEPTH_CLAMP);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Softer shadows sample further from the point being lit and need a larger slope offset
    // against false self-shadowing: a softness of 2 gives a factor of 3.
    glPolygonOffset(static_cast<float>(shadowSoftness + 1), 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    for (int i = 0; i < 3; i++) {
        glm::mat4 const& matrix = lightSpaceMatrices[i];
        shadowTarget->useLayer(i);
        // Only faces turned away from the light write depth, which keeps lit faces from shadowing
        // themselves. It is set again for each cascade because the loop ends by going back to
        // GL_BACK.
        glCullFace(GL_FRONT);
        drawCasterDepth(matrix, tinted, std::nullopt);
        if (terrain)
            terrain->renderDepth(shaders, matrix);
        tintTarget->useLayer(i);
        if (tinted)
            drawCasterTint(matrix, std::nullopt);
        glCullFace(GL_BACK);
    }
    glDisable(GL_DEPTH_CLAMP);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void RenderScene::drawFrame() {
    camera->render(shaders, frameMs, world);
    skybox->update(skyDay, skyNight, imageBasedLighting);
    // The simulated sky changes the environment after calc has set it, so both must run before the
    // uniforms are passed on, or the shaders would get values without the sky's part.
    environment.calc(timeOfDay, drawDistance);
    if (render::SimulatedSky* sky = skybox->simulatedSky.get()) {
        sky->simulate(frameMs / 1000.0f, environment, rain, snow, windStrength, windDirection, fogginess,
                      camera->position);
        sky->applyTo(environment, drawDistance);
        sky->setGround(ground, heightAboveGround, environment);
    }
    environment.passUniforms(shaders);
    skybox->passUniforms(shaders, environment.nightAmount);
    skybox->bind();
    if (weather)
        weather->passUniforms(shaders);
    shaders->updateEnvironmentUBO();
    renderer->drawDistance = drawDistance >= 1000.0f ? 0.0f : drawDistance;
    // Keeps going until no chunk is left, so a single frame shows all the bricks. It comes before
    // the map passes, which draw the same chunks and compare rebuildCount.
    while (!renderer->dirtyChunks.empty())
        renderer->rebuildDirty(4.0f);

    // The range is the smaller of the draw distance and the fog's end plus 10, with neither taken
    // below 300. A draw distance of 1000 with fog ending at 500 gives 510, and a draw distance of
    // 100 gives 300.
    if (terrain)
        terrain->update(camera->position,
                        std::min(std::max(drawDistance, 300.0f), std::max(environment.fogEnd + 10.0f, 300.0f)));
    if (grass)
        grass->update(camera->position);

    pointLights->setShadowSettings(pointShadowCount, pointShadowResolution, coloredShadows, textures);
    drawShadows();
    drawGrassCover();
    drawRainMap();
    if (weather)
        weather->bindMap();
    if (shadowTarget->depthTexture)
        shadowTarget->depthTexture->bind(graphics::ShadowArray);
    if (tintTarget->depthTexture)
        tintTarget->depthTexture->bind(graphics::TintDepthArray);
    if (tintTarget->colorTexture)
        tintTarget->colorTexture->bind(graphics::TintColorArray);

    // This is a reference, and drawProbes overwrites the uniforms behind it for each face. The
    // product and the eye are therefore copied now, while they still belong to the main camera.
    graphics::CameraUniforms const& view = shaders->cameraUniforms;
    glm::mat4 viewProjection = view.projection * view.view;
    glm::vec3 eye = camera->position;
    pointLights->update(lights, shaders, eye, viewProjection, drawDistance);
    drawPointShadows();
    pointLights->bindShadowMaps();
    setBrickLighting();
    drawProbes(eye, viewProjection);

    // The map and probe passes have drawn to targets of their own, so the scene's target is
    // selected only now.
    target->use();
    if (options.sky)
        drawSky();
    // Set again because drawSkyProgram, here or in a probe face, leaves the depth test and culling
    // off.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    drawGround();
    if (profiler)
        profiler->begin("Bricks");
    // The counter keeps running over all passes. Taking the difference leaves the shadow, map and
    // probe draws out of lastDrawCalls.
    int64_t callsBefore = renderer->drawCalls;
    // Lays down the bricks' depth first with colour writes off, so hidden fragments are rejected
    // before the costlier brick shader runs. The test must then be GL_LEQUAL, since the visible
    // surfaces return with the depth already stored and GL_LESS would drop them.
    if (depthPrePass) {
        shaders->brickDepth->use();
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        renderer->renderDepth(shaders);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthFunc(GL_LEQUAL);
    }
    shaders->brick->use();
    renderer->render(shaders, false);
    renderer->renderGroups(shaders, groupDraws, false);
    renderer->renderLoose(shaders, looseBricks);
    // See-through bricks come after the solid ones, so that they blend over what is already drawn
    // behind them.
    renderer->render(shaders, true);
    renderer->renderGroups(shaders, groupDraws, true);
    for (Ghost const& ghost : ghosts)
        renderer->renderGhost(shaders, ghost.brick, ghost.strength);
    pointLights->renderCoronae(shaders);
    glDepthFunc(GL_LESS);
    probes->testVisibility();
    lastDrawCalls = renderer->drawCalls - callsBefore;
    if (profiler)
        profiler->end();
    if (particles)
        particles->render(shaders, lightSpaceMatrices);
    drawWeather();
}

// The bricks' depth seen from above into the rain map, when the weather asks for it.
void RenderScene::drawRainMap() {
    if (!weather ||
        !weather->mapNeedsDrawing(static_cast<uint32_t>(renderer->rebuildCount), !groupDraws.empty(), frameMs))
        return;
    if (profiler)
        profiler->begin("Rain map");
    glEnable(GL_DEPTH_CLAMP);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // With culling off, faces count from either side, so the map does not depend on which way a
    // surface is turned. Culling goes back on at the end for the passes that follow.
    glDisable(GL_CULL_FACE);
    graphics::Program* cascade = shaders->brickShadowCascade;
    cascade->use();
    glm::mat4 matrix = weather->useMap();
    graphics::UniformMat(cascade->getUniformLocation("lightSpaceMatrix"), matrix);
    glUniform1f(cascade->getUniformLocation("minOpacity"), 0.05f);
    glUniform1i(cascade->getUniformLocation("skipContaining"), 0);
    renderer->renderShadowCascade(matrix, true, true, false, &groupDraws, std::nullopt, false);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_CLAMP);
    if (profiler)
        profiler->end();
}

// Runs last, over the finished scene. Wind strength and angle become a flat vector, scaled
// differently for each kind: a strength of 2 at angle 0 gives 2,0, so rain gets 1.2,0 and snow
// 4.5,0.
void RenderScene::drawWeather() {
    if (!weather)
        return;
    if (profiler)
        profiler->begin("Rain and snow");
    glm::vec2 wind(windStrength * std::cos(windDirection), windStrength * std::sin(windDirection));
    auto height = static_cast<float>(options.height);
    weather->render(shaders, skyVertexArray, height, 0.6f * wind);
    weather->renderSnow(shaders, skyVertexArray, height, 2.25f * wind);
    if (profiler)
        profiler->end();
}

// Must follow drawShadows, which fills the matrices, and precede drawProbes, which draws its faces
// with this same program. The tint is switched on under the same condition as in drawShadows, so
// the shader does not use it in frames where none was drawn.
void RenderScene::setBrickLighting() {
    graphics::Program* brick = shaders->brick;
    brick->use();
    graphics::UniformMatArray("lightSpaceMatricies", brick, lightSpaceMatrices, 3);
    glUniform1i(brick->getUniformLocation("shadowSoftness"), shadowSoftness);
    glUniform1i(brick->getUniformLocation("coloredShadows"), coloredShadows && renderer->hasTransparentBricks());
}

void RenderScene::drawPointShadows() {
    bool tinted = coloredShadows && renderer->hasTransparentBricks();
    auto drawDepth = [&](glm::mat4 const& matrix, glm::vec3 const& light, bool withTint) {
        drawCasterDepth(matrix, withTint, light);
    };
    auto drawTint = [&](glm::mat4 const& matrix, glm::vec3 const& light) { drawCasterTint(matrix, light); };
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    // The sum changes when bricks are rebuilt or when sceneCounter is raised, so either one gives
    // the point lights a new version number.
    uint32_t version = static_cast<uint32_t>(renderer->rebuildCount) + sceneCounter;
    render::PointLights::MovingCasters moving =
        movingCasters ? movingCasters : [](glm::vec3 const&, float) { return false; };
    pointLights->renderShadows(version, tinted, moving, drawDepth, drawTint);
    glCullFace(GL_BACK);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// The program has to be in use first, because glUniform calls write to the current program. These
// values stay in it between draws, so skipContaining is written even when there is no point to
// skip.
void RenderScene::useCasterProgram(graphics::Program* program, glm::mat4 const& matrix, float minOpacity,
                                   std::optional<glm::vec3> skipPoint) {
    program->use();
    graphics::UniformMat(program->getUniformLocation("lightSpaceMatrix"), matrix);
    glUniform1f(program->getUniformLocation("minOpacity"), minOpacity);
    // A point light's own lamp brick (the one holding the light) casts nothing.
    glUniform1i(program->getUniformLocation("skipContaining"), skipPoint ? 1 : 0);
    if (skipPoint)
        glUniform3f(program->getUniformLocation("skipPoint"), skipPoint->x, skipPoint->y, skipPoint->z);
}

// When tinting is on, the see-through bricks are left out here and drawn by drawCasterTint
// instead. Otherwise they go into the plain depth map along with the solid ones.
void RenderScene::drawCasterDepth(glm::mat4 const& matrix, bool tinted, std::optional<glm::vec3> skipPoint) {
    useCasterProgram(shaders->brickShadowCascade, matrix, 0.5f, skipPoint);
    renderer->renderShadowCascade(matrix, true, !tinted, false, &groupDraws, skipPoint, false);
}

// Two draws of the see-through bricks into the selected tint layer: the first writes depth alone,
// the second colour alone. GL_MIN keeps the smallest value of each channel, so the result does not
// depend on brick order: 1,0.2,0.2 and 0.2,0.2,1 over white give 0.2,0.2,0.2. The blend equation
// outlasts the disabled blending, so it is put back for later passes.
void RenderScene::drawCasterTint(glm::mat4 const& matrix, std::optional<glm::vec3> skipPoint) {
    useCasterProgram(shaders->brickShadowCascade, matrix, 0.0f, skipPoint);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    renderer->renderShadowCascade(matrix, false, true, false, &groupDraws, skipPoint, false);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_MIN);
    useCasterProgram(shaders->brickShadowTint, matrix, 0.0f, skipPoint);
    renderer->renderShadowCascade(matrix, false, true, true, &groupDraws, skipPoint, false);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// Draws a few probe faces each frame by lending the brick renderer a face's camera. With a
// resolution of 0 the drawing is skipped, but the uniforms are still passed, so the brick and
// model programs hear of the current state.
void RenderScene::drawProbes(glm::vec3 const& eye, glm::mat4 const& viewProjection) {
    probes->setQuality(probeQuality);
    probes->setRefresh(probeRefresh);
    if (probes->resolution > 0) {
        probes->place(*renderer, eye, viewProjection);
        probes->bind();
        probes->passUniforms(shaders->brick, eye);
        probes->passUniforms(shaders->model, eye);
        // A full copy, because startFace writes the face's view into the shared uniforms. It is
        // put back and uploaded after the loop, or the visible scene would be drawn from the last
        // face's camera.
        graphics::CameraUniforms saved = shaders->cameraUniforms;
        float savedDistance = renderer->drawDistance;
        for (int slot = 0; slot < 2; slot++) {
            if (beforeProbeFaces)
                beforeProbeFaces(slot);
            for (int step = 0; step < probes->stepsPerFrame; step++) {
                bool followsCamera = false;
                // A false return ends this slot's work for the frame, even when steps remain.
                if (!probes->startFace(slot, shaders->cameraUniforms, followsCamera))
                    break;
                shaders->updateCameraUBO();
                drawSkyProgram();
                glEnable(GL_DEPTH_TEST);
                glDepthFunc(GL_LESS);
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
                // Faces are drawn with a fixed distance of 150, and the scene's own value returns
                // after each face.
                renderer->drawDistance = 150.0f;
                shaders->brick->use();
                renderer->render(shaders, false);
                renderer->render(shaders, true);
                renderer->drawDistance = savedDistance;
                probes->finishFace(slot);
            }
        }
        shaders->cameraUniforms = saved;
        shaders->updateCameraUBO();
        probes->update(frameMs);
        skybox->bind();
        probes->bind();
    }
    probes->passUniforms(shaders->brick, eye);
    probes->passUniforms(shaders->model, eye);
}

// Draws one triangle of three vertices without any buffers. Depth is neither tested nor written,
// so whatever is drawn later covers the sky. The depth test and culling stay off on return, and
// callers that need them must turn them on again.
void RenderScene::drawSkyProgram() {
    skybox->bind();
    shaders->updateSkyUBO();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    shaders->sky->use();
    glBindVertexArray(skyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
}

// The bricks' depth from straight above into the grass cover map, when the grass asks for it.
void RenderScene::drawGrassCover() {
    if (!grass || !grass->coverNeedsDrawing(static_cast<unsigned>(renderer->rebuildCount)))
        return;
    if (profiler)
        profiler->begin("Grass cover map");
    glEnable(GL_DEPTH_CLAMP);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    graphics::Program* cascade = shaders->brickShadowCascade;
    cascade->use();
    glm::mat4 matrix = grass->useCoverMap();
    graphics::UniformMat(cascade->getUniformLocation("lightSpaceMatrix"), matrix);
    glUniform1f(cascade->getUniformLocation("minOpacity"), 0.05f);
    glUniform1i(cascade->getUniformLocation("skipContaining"), 0);
    // Passes no group draws, unlike the rain map, so bricks in groups leave no mark on the grass
    // cover.
    renderer->renderShadowCascade(matrix, true, true, false, nullptr, std::nullopt, false);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_CLAMP);
    if (profiler)
        profiler->end();
}

// The terrain under the bricks, then the grass sprites on it.
void RenderScene::drawGround() {
    if (terrain) {
        if (profiler)
            profiler->begin("Grass");
        // The terrain is drawn with identity matrices, so nothing left in these shared uniforms by
        // another draw can move it. The two switches are set back to 0 afterwards for the next
        // user.
        shaders->basicUniforms.firstMatrix = shaders->basicUniforms.secondMatrix = shaders->basicUniforms.thirdMatrix =
            glm::mat4(1.0f);
        shaders->basicUniforms.drawSwitch1 = shaders->basicUniforms.drawSwitch2 = 1;
        shaders->updateBasicUBO();
        terrain->render(shaders, lightSpaceMatrices, shadowSoftness, coloredShadows);
        shaders->basicUniforms.drawSwitch1 = shaders->basicUniforms.drawSwitch2 = 0;
        if (profiler)
            profiler->end();
    }
    if (grass) {
        if (profiler)
            profiler->begin("Grass sprites");
        // The blades take the ground's shadows, as soft and as tinted.
        shaders->grass->use();
        glUniform1i(shaders->grass->getUniformLocation("shadowSoftness"), shadowSoftness);
        glUniform1i(shaders->grass->getUniformLocation("coloredShadows"), coloredShadows);
        grass->render(shaders, lightSpaceMatrices, wind, hasWater, waterLevel);
        if (profiler)
            profiler->end();
    }
}

// The simulated sky, when there is one, is rendered before the sky pass, and the sky uniforms are
// sent again in between so that the pass uses this frame's result.
void RenderScene::drawSky() {
    if (render::SimulatedSky* sky = skybox->simulatedSky.get()) {
        if (profiler)
            profiler->begin("Simulated sky");
        sky->profiler = profiler;
        sky->render({options.width, options.height});
        skybox->passUniforms(shaders, environment.nightAmount); // with the light the render read back
        if (profiler)
            profiler->end();
    }
    if (profiler)
        profiler->begin("Sky pass");
    drawSkyProgram();
    if (profiler)
        profiler->end();
}

// Returns four bytes per pixel with the top row first, while GL hands over the bottom row first.
// With a height of 3, output row 0 is copied from row 2, and row 2 from row 0. The scene's
// framebuffer stays bound afterwards.
std::vector<unsigned char> RenderScene::readPixels() const {
    size_t row = static_cast<size_t>(options.width) * 4;
    std::vector<unsigned char> pixels(row * static_cast<size_t>(options.height));
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    // The target reads nothing by default; read its colour attachment for once.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, options.width, options.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<unsigned char> flipped(pixels.size());
    for (int y = 0; y < options.height; y++)
        std::copy_n(pixels.begin() + static_cast<long>(row * static_cast<size_t>(options.height - 1 - y)), row,
                    flipped.begin() + static_cast<long>(row * static_cast<size_t>(y)));
    glReadBuffer(GL_NONE);
    return flipped;
}

} // namespace qvl::tools

// One frame of the client's picture: everything drawn is brought up to date, then the passes run
// in a fixed order, and the user interface and the swap come last.
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "audio/VoiceChat.h"
#include "bricks/SpecialBrickType.h"
#include "client/Client.h"
#include "client/FrameRules.h"
#include "client/Simulation.h"
#include "client/ToolHints.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/VertexArray.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "render/GpuProfiler.h"
#include "render/GrassRenderer.h"
#include "render/ParticleSystem.h"
#include "render/PhysicsDebugDrawer.h"
#include "render/PointLights.h"
#include "render/PrintVideos.h"
#include "render/ReflectionProbes.h"
#include "render/RopeRenderer.h"
#include "render/SimulatedSky.h"
#include "render/Skybox.h"
#include "render/TerrainRenderer.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/WaterSurface.h"
#include "tools/AppearanceEditor.h"
#include "tools/ClickActionPlayer.h"
#include "tools/GhostBrick.h"
#include "tools/ItemHotbar.h"
#include "tools/SelectionBox.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleGhost.h"

namespace qvl::client {

namespace {

// The debug physics view draws the bodies within this distance of the camera on each axis.
constexpr float physicsViewRadius = 100.0f;

// The program when it was built; the shader manager keeps a slot for every program, also for
// those the shader list does not name or that failed to build.
graphics::Program* ready(graphics::Program* program) {
    return program && program->compiled && program->handle ? program : nullptr;
}

// Gives -1 for a program that is missing or not built. OpenGL ignores glUniform calls on location
// -1, so callers can set such a uniform without a check.
int32_t uniformAt(graphics::Program const* program, char const* name) {
    return program && program->compiled && program->handle ? glGetUniformLocation(program->handle, name) : -1;
}

// Gives an empty string without an input map or when the bound key lies outside SDL's scancodes,
// so a command without a usable key has no name to show.
std::string keyName(ui::InputMap const* input, ui::InputCommand command) {
    if (!input)
        return {};
    int key = input->getKeyBind(command);
    if (key < 0 || key >= SDL_NUM_SCANCODES)
        return {};
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
}

// Reads and drops pending OpenGL errors, at most 16, so that a later check sees only its own.
void dropGlErrors() {
    // The bound also ends the loop where glGetError keeps returning an error, as it can without a
    // working context.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
}

} // namespace

// Run this after the shaders are built: the locations are looked up once and kept, and they belong
// to the linked program, so a program linked anew needs them looked up again. Programs that are
// not ready leave -1 here.
void LoopClient::makeFrameResources() {
    // Has no buffers. A core profile context still needs a vertex array bound for a draw whose
    // vertex shader makes its own positions, as in renderPostEffect.
    data.emptyVao = std::make_unique<graphics::VertexArray>();
    // The 200 cells here and the 48 of the coarse grid are the divisors that renderWaterSurface
    // uses for the spacing. Change them together, or the drawn grid no longer spans the radius.
    data.fineGridVao = std::make_unique<graphics::VertexArray>(gridVertices(200));
    data.coarseGridVao = std::make_unique<graphics::VertexArray>(gridVertices(48));
    graphics::ShaderManager const& shaders = *data.shaderManager;
    data.modelShadowMatricesLoc = uniformAt(shaders.model, "lightSpaceMatricies");
    data.brickShadowMatricesLoc = uniformAt(shaders.brick, "lightSpaceMatricies");
    data.grassShadowMatricesLoc = uniformAt(shaders.grass, "lightSpaceMatricies");
    data.modelCascadeMatrixLoc = uniformAt(shaders.modelShadowCascade, "lightSpaceMatrix");
    data.brickCascadeMatrixLoc = uniformAt(shaders.brickShadowCascade, "lightSpaceMatrix");
    data.tintCascadeMatrixLoc = uniformAt(shaders.brickShadowTint, "lightSpaceMatrix");
    data.brickCascadeMinOpacityLoc = uniformAt(shaders.brickShadowCascade, "minOpacity");
    data.brickCascadeSkipContainingLoc = uniformAt(shaders.brickShadowCascade, "skipContaining");
    data.brickCascadeSkipPointLoc = uniformAt(shaders.brickShadowCascade, "skipPoint");
    data.tintMinOpacityLoc = uniformAt(shaders.brickShadowTint, "minOpacity");
    data.tintSkipContainingLoc = uniformAt(shaders.brickShadowTint, "skipContaining");
    data.tintSkipPointLoc = uniformAt(shaders.brickShadowTint, "skipPoint");
    data.godRaySunPositionLoc = uniformAt(shaders.godRay, "sunScreenPosition");
    data.godRaySampleCountLoc = uniformAt(shaders.godRay, "sampleCount");
    data.godRayStrengthLoc = uniformAt(shaders.godRay, "strength");
    // Leaves no grid bound, so that later attribute setup cannot change it by accident.
    glBindVertexArray(0);
}

// The screen copy is not made by makeFrameResources but by renderPostEffect when an effect first
// needs it, so it may be empty here; resetting an empty pointer does nothing.
void LoopClient::releaseFrameResources() {
    data.screenCopyTarget.reset();
    data.emptyVao.reset();
    data.fineGridVao.reset();
    data.coarseGridVao.reset();
}

// The profiler, shader manager, render context, brick renderer and user interface must exist, as
// the steps use them without a check. The camera, menus, terrain, grass, skybox and probes may be
// missing, and their steps are then skipped. The order is fixed: poses come before the uploads,
// the maps before the scene that reads them, and the interface last.
void LoopClient::renderEverything(float milliseconds) {
    render::GpuProfiler& profiler = *data.gpuProfiler;
    render::Camera const* camera = simulation.camera.get();
    // Where the camera stood before it followed its target this frame: every step reads this one.
    glm::vec3 const cameraPosition = camera ? camera->position : glm::vec3(0.0f);
    // Taken once, so that the floating bodies, the water line at the camera and the drawn waves
    // agree within the frame.
    simulation::WaterSurface const surface = waterSurface();

    // The state every pass starts from and leaves behind: no clip plane, depth test with less,
    // all colour written, back faces culled, no blending.
    glDisable(GL_CLIP_DISTANCE0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);

    // 1. Bring everything drawn up to date.
    profiler.begin("Update, no drawing");
    updateDrawnObjects(milliseconds, cameraPosition, surface);
    render::Environment environment;
    FrameRules::Water const water = updateSkyAndWeather(milliseconds, cameraPosition, surface, environment);
    updateParticles();
    // Filled by pickShadowCascades during the update and handed through renderMapPasses to
    // renderShadowCascades, which gets the same choice.
    bool cascades[3] = {false, false, false};
    pickShadowCascades(cascades);
    profiler.end();

    // 2. Uploads, then the shadow and map passes.
    renderMapPasses(milliseconds, environment, cascades);
    // 3. The water's images, then the scene to the screen.
    renderWorldToScreen(milliseconds, cameraPosition, surface, water, environment);
    // 4. Previews, icons and the user interface.
    renderInterfaceAndSwap();
}

// Bodies get their poses first, because what follows hangs on them: drivers, ripples, the camera,
// held items, ropes and vehicle parts. Model instances are updated after that, then placeParts
// runs, and the hats are updated last. A step moved ahead of the one it depends on would work with
// the last frame's pose.
void LoopClient::updateDrawnObjects(float milliseconds, glm::vec3 const& cameraPosition,
                                    simulation::WaterSurface const& surface) {
    float const drawDistance = data.drawDistance;
    bool const physicsView = data.debugMenu && data.debugMenu->physicsView;
    if (simulation.dynamics) {
        double now = own.frameClockMs;
        for (auto const& dynamic : simulation.dynamics->objects) {
            if (!dynamic->isInWorld())
                continue;
            // The time, on the clock of own.frameClockMs, until which this client predicts the
            // body. With 5000 stored, a frame at 4990 still predicts and one at 5000 does not.
            float handOff = static_cast<float>(dynamic->localCollisionTimes[0]);
            bool predicting = static_cast<double>(handOff) > now;
            // A body that stops being predicted hands its pose to the snapshots, so the drawing
            // goes on from where the prediction left it.
            if (dynamic->predictedMark && !predicting && dynamic->getBody())
                dynamic->handOffFromPrediction(simulation.snapshotBufferMs);
            // Holds the answer for the next frame, which makes the hand-off above happen once, in
            // the first frame after the prediction ends.
            dynamic->predictedMark = predicting;
            // The pose comes from the physics body while it is predicted, and for all bodies in
            // the physics view. A dynamic without a body falls back to its snapshots.
            bool useBody = (physicsView || predicting) && dynamic->getBody();
            dynamic->updateSnapshot(milliseconds, useBody, surface);
        }
    }
    placeVehicleDrivers(milliseconds);
    makeWaterRipples(milliseconds);
    // Runs once the bodies and drivers are placed, so the camera can follow where they are in this
    // frame. The held items come after it.
    if (render::Camera* camera = simulation.camera.get())
        camera->render(data.shaderManager, milliseconds, data.physicsWorld);
    placeHeldItems(milliseconds, nullptr);
    // begin and upload also run when there are no ropes, so that an emptied list reaches the
    // renderer instead of leaving the last one standing.
    if (data.ropeRenderer) {
        data.ropeRenderer->begin();
        if (simulation.ropes)
            for (auto const& rope : simulation.ropes->objects)
                data.ropeRenderer->add(*rope, milliseconds);
        data.ropeRenderer->upload();
    }
    playClickActions();
    // Vehicle groups: every built vehicle's bricks, drawn where its body is drawn.
    own.groupDraws.clear();
    // A brickGroup of -1 means no bricks have been built for the vehicle. renderRainAndCoverMaps
    // uses this list too, both to draw the vehicles into the rain map and to learn whether there
    // are any.
    if (simulation.vehicles)
        for (auto const& vehicle : simulation.vehicles->objects)
            if (vehicle && vehicle->brickGroup != -1)
                own.groupDraws.push_back({vehicle->brickGroup, vehicle->getBrickTransform()});
    placeVehicleWheels();

    // The distance for these updates is measured from cameraPosition, where the camera stood
    // before it moved above, as in the other steps of this frame.
    for (auto const& type : simulation.netTypes)
        if (type && type->model)
            type->model->updateAll(milliseconds, cameraPosition, drawDistance);
    if (data.tireModel)
        data.tireModel->updateAll(milliseconds, cameraPosition, drawDistance);
    if (simulation.dynamics)
        for (auto const& dynamic : simulation.dynamics->objects)
            dynamic->placeParts();
    for (auto const& hat : data.hatModels)
        hat->updateAll(milliseconds, cameraPosition, drawDistance);
}

// Fills the environment in stages, each changing what the one before left: the server's day
// phases, calc for the time of day, the simulated sky, then the lightning. Only then are the
// uniforms passed on. The returned water values hold for the rest of the frame.
FrameRules::Water LoopClient::updateSkyAndWeather(float milliseconds, glm::vec3 const& cameraPosition,
                                                  simulation::WaterSurface const& surface,
                                                  render::Environment& environment) {
    render::GpuProfiler& profiler = *data.gpuProfiler;
    std::shared_ptr<graphics::ShaderManager> const& shaders = data.shaderManager;
    float const drawDistance = data.drawDistance;
    bool const waterOn = simulation.waterEnabled;

    render::Skybox* skybox = data.skybox.get();
    if (skybox)
        skybox->update(simulation.skyboxDay, simulation.skyboxNight, data.imageBasedLighting);

    auto toVector = [](Simulation::Colour const& colour) { return glm::vec3(colour[0], colour[1], colour[2]); };
    for (size_t phase = 0; phase < environment.phases.size(); phase++) {
        Simulation::DayPhase const& from = simulation.dayPhases[phase];
        environment.phases[phase] = {toVector(from.sky), toVector(from.fog), toVector(from.sun),
                                     toVector(from.ambient)};
    }
    environment.fogStartSetting = simulation.fogStart;
    environment.fogEndSetting = simulation.fogEnd;
    environment.fogHeightSetting = simulation.fogHeight;
    environment.calc(simulation.timeOfDay, drawDistance);

    // Null unless slot 0 has kind 3 and its sky exists. The later steps test this pointer, and the
    // environment from calc stands when it is null.
    render::SimulatedSky* simulatedSky =
        skybox && skybox->slots[0].kind == 3 && skybox->simulatedSky ? skybox->simulatedSky.get() : nullptr;
    if (simulatedSky) {
        // The rain and snow amounts are those left by the last frame, as data.rain.update comes
        // further down.
        simulatedSky->simulate(milliseconds / 1000.0f, environment, data.rain.rain, data.rain.snow,
                               simulation.windStrength, simulation.windAngle, simulation.fogginess, cameraPosition);
        simulatedSky->applyTo(environment, drawDistance);
        graphics::Material const* ground = data.grassMaterial.get();
        // Without terrain the ground is the grass material at height 0. With it, a camera at 30
        // over terrain at 12 gives the sky a height of 18.
        float groundHeight = 0.0f;
        if (data.terrainRenderer) {
            ground = data.terrainRenderer->material.get();
            groundHeight = data.terrainRenderer->heightAt(cameraPosition.x, cameraPosition.z);
        }
        simulatedSky->setGround(ground, cameraPosition.y - groundHeight, environment);
    }
    // The eyes follow the light of the sky and the sun or moon, not the flash of a lightning: they
    // read the environment as it was before the flash, and the skies' block once the skybox has
    // set it for this frame (until then it holds the last frame's flash).
    render::Environment const unflashed = environment;
    float const flash = data.rain.lightning;
    FrameRules::applyLightning(environment, flash);
    environment.passUniforms(shaders);

    // At most one target is above zero. Kind 1 at intensity 0.6 gives 0.6 for rain and 0 for snow,
    // kind 2 the reverse, and any other kind gives 0 for both, so a change of weather lets the old
    // one run out.
    float rainTarget = simulation.weatherKind == 1 ? simulation.weatherIntensity : 0.0f;
    float snowTarget = simulation.weatherKind == 2 ? simulation.weatherIntensity : 0.0f;
    data.rain.update(milliseconds, rainTarget, snowTarget, cameraPosition);
    data.rain.passUniforms(shaders);

    loadTerrain();
    // The radius follows the draw distance or the end of the fog plus 10, whichever is nearer, but
    // stays at 300 or more. A draw distance of 1000 with fog ending at 600 gives 610; a draw
    // distance of 100 gives 300.
    if (data.terrainRenderer)
        data.terrainRenderer->update(
            cameraPosition, std::min(std::max(drawDistance, 300.0f), std::max(environment.fogEnd + 10.0f, 300.0f)));
    if (data.grassRenderer)
        data.grassRenderer->update(cameraPosition);
    if (skybox) {
        skybox->passUniforms(shaders, environment.nightAmount);
        skybox->bind();
    }
    float const exposure =
        data.eyeAdaptation.adapt(render::EyeAdaptation::groundLight(unflashed, shaders->skyUniforms), milliseconds);

    graphics::EnvironmentUniforms& block = shaders->environmentUniforms;
    // The wave height at the camera counts only when the water is on and has waves; otherwise the
    // flat level serves as the water line.
    FrameRules::Water water = FrameRules::water(waterOn, simulation.waterLevel,
                                                waterOn && surface.maxWaveHeight() > 0.0f
                                                    ? surface.waveHeightAt(cameraPosition.x, cameraPosition.z)
                                                    : simulation.waterLevel,
                                                cameraPosition);
    block.waveParameter = simulation.waveClock;
    block.waterLevel = simulation.waterLevel;
    block.waterHeight = water.waterLine;
    // Holds the clip plane. renderWaterImages puts its own planes here and sets it back to zero,
    // which the passes to the screen expect.
    block.frameZero = glm::vec4(0.0f);
    block.exposure = exposure;
    // Sends the block to the shaders. Fields changed after this call need another upload to show,
    // which is why renderWaterImages calls it after each new plane.
    shaders->updateEnvironmentUBO();

    if (simulatedSky) {
        profiler.begin("Simulated sky");
        // The clouds light up with the flash as the ground does (nothing without one).
        simulatedSky->lightningLight = glm::vec3(3.2f, 3.4f, 4.0f) * flash;
        simulatedSky->render(glm::ivec2(data.renderContext->width, data.renderContext->height));
        // The render makes the tables and reads the sky's light back (the first one at once):
        // the block uploaded above had none of it yet, so bricks would be lit by nothing.
        skybox->passUniforms(shaders, environment.nightAmount);
        skybox->bind();
        profiler.end();
    }
    if (flash > 0.0f) {
        // At full flash this adds about (10.1, 10.7, 12.6), slightly blue. It must come after the
        // last skybox->passUniforms, which sets the block anew. Day and night both get it, so the
        // flash does not depend on which of them is in use.
        glm::vec3 gain = glm::vec3(0.8f, 0.85f, 1.0f) * flash * 4.0f * glm::pi<float>();
        shaders->skyUniforms.dayIrradiance[0] += glm::vec4(gain, 0.0f);
        shaders->skyUniforms.nightIrradiance[0] += glm::vec4(gain, 0.0f);
        shaders->updateSkyUBO();
    }
    return water;
}

// Brick chunks are rebuilt first, so the shadows, maps and probes draw the same bricks as the
// scene. The probes come last because each face is a full scene that uses the shadows made before
// it.
void LoopClient::renderMapPasses(float milliseconds, render::Environment const& environment, bool const* cascades) {
    render::GpuProfiler& profiler = *data.gpuProfiler;
    profiler.begin("Brick chunk uploads");
    data.brickRenderer->rebuildDirty(4.0f);
    profiler.end();

    profiler.begin("Video prints");
    {
        render::InstancedBrickRenderer const& bricks = *data.brickRenderer;
        // Tells the videos whether at least one brick uses a print. The lambda holds a reference
        // to the renderer and is meant for the length of this call.
        data.printVideos.update(milliseconds / 1000.0f, data.textureManager, [&bricks](uint16_t print) {
            return bricks.printUsage.find(print) != bricks.printUsage.end();
        });
    }
    profiler.end();

    profiler.begin("Sun shadows");
    renderShadowCascades(cascades);
    profiler.end();

    renderPointLights(milliseconds, environment);
    renderRainAndCoverMaps(milliseconds);
    captureReflectionProbes(milliseconds);
}

// Draws the scene into two targets that renderWaterSurface samples. False means that water, a
// target or the camera is missing and nothing was drawn. True means the refraction is new; the
// reflection is redrawn only when water.drawReflection asks for it.
bool LoopClient::renderWaterImages(FrameRules::Water const& water) {
    graphics::RenderTarget* reflection = data.waterReflectionTarget.get();
    graphics::RenderTarget* refraction = data.waterRefractionTarget.get();
    render::Camera* camera = simulation.camera.get();
    if (!simulation.waterEnabled || !reflection || !refraction || !camera)
        return false;
    render::GpuProfiler& profiler = *data.gpuProfiler;
    std::shared_ptr<graphics::ShaderManager> const& shaders = data.shaderManager;
    graphics::EnvironmentUniforms& block = shaders->environmentUniforms;
    profiler.begin("Water reflect/refract");
    if (water.drawReflection) {
        reflection->use();
        // The mirrored camera and the clip plane must both be uploaded before the scene is drawn.
        // The plane cuts the scene at the water, so that what lies on the other side does not get
        // into the image.
        camera->uploadReflectionUniforms(shaders, simulation.waterLevel);
        block.frameZero = water.reflectionClip;
        shaders->updateEnvironmentUBO();
        renderScene(true);
        renderTransparent(true);
        // The refraction is seen from the normal camera, so the mirrored one has to be replaced
        // before it is drawn.
        camera->uploadUniforms(shaders);
    }
    refraction->use();
    block.frameZero = water.refractionClip;
    shaders->updateEnvironmentUBO();
    // Marks the refraction pass for renderScene alone, and is cleared before the transparent
    // objects are drawn.
    own.refractionDrawn = true;
    renderScene(true);
    own.refractionDrawn = false;
    renderTransparent(true);
    // Without this reset the scene on the screen would be cut at the water as well.
    block.frameZero = glm::vec4(0.0f);
    shaders->updateEnvironmentUBO();
    profiler.end();
    return true;
}

// The water's images come first, as they draw into other targets. On the screen the opaque scene
// lays down depth, then water, transparent objects and weather go over it. The effect on the whole
// picture follows, and the physics view and appearance preview come after it so that they stay
// undistorted.
void LoopClient::renderWorldToScreen(float milliseconds, glm::vec3 const& cameraPosition,
                                     simulation::WaterSurface const& surface, FrameRules::Water const& water,
                                     render::Environment const& environment) {
    render::GpuProfiler& profiler = *data.gpuProfiler;
    std::shared_ptr<graphics::ShaderManager> const& shaders = data.shaderManager;
    graphics::RenderContext& context = *data.renderContext;
    bool const waterOn = simulation.waterEnabled;
    bool const physicsView = data.debugMenu && data.debugMenu->physicsView;

    bool const waterImagesDrawn = renderWaterImages(water);

    profiler.begin("Scene to screen");
    // Makes the window the target again after the shadow, probe and water passes, which draw
    // elsewhere.
    context.select();
    // Clearing to the fog's colour lets places where nothing is drawn match distant objects that
    // have faded into the fog.
    context.clear(environment.fogColor.r, environment.fogColor.g, environment.fogColor.b, 1.0f, true);
    renderScene(false);
    profiler.end();

    render::ReflectionProbes* probes = data.reflectionProbes.get();
    if (probes && probes->resolution > 0) {
        profiler.begin("Reflection probe visibility");
        // Runs straight after the opaque scene, while the depth buffer holds that scene and not
        // yet the water or the transparent objects.
        probes->testVisibility();
        profiler.end();
    }

    if (waterOn)
        renderWaterSurface(surface, water, waterImagesDrawn, environment);

    profiler.begin("Transparent, particles, coronae");
    renderTransparent(false);
    profiler.end();

    // Neither rain and snow nor god rays are drawn while the camera is under water.
    if (!water.underwater) {
        profiler.begin("Rain and snow");
        glm::vec2 wind = FrameRules::precipitationWind(waterOn, simulation.windStrength, simulation.windAngle);
        if (data.emptyVao) {
            float const height = static_cast<float>(context.height);
            // Snow drifts 3.75 times as far as rain in the same wind: a wind of 2 becomes 1.2 for
            // rain and 4.5 for snow.
            data.rain.render(shaders, data.emptyVao->vao, height, 0.6f * wind);
            data.rain.renderSnow(shaders, data.emptyVao->vao, height, 2.25f * wind);
        }
        profiler.end();
        // renderGodRays takes no arguments, so the night amount is left in own before the call.
        own.frameNightAmount = environment.nightAmount;
        renderGodRays();
    }

    renderHighlightOutlines();
    renderPostEffect(milliseconds, water.underwater);
    if (physicsView && data.physicsWorld) {
        if (!data.physicsDrawer)
            data.physicsDrawer = std::make_unique<render::PhysicsDebugDrawer>();
        data.physicsDrawer->collect(*data.physicsWorld, cameraPosition, physicsViewRadius);
        data.physicsDrawer->render(shaders);
    }
    if (data.appearanceEditor && data.appearanceEditor->isOpen)
        data.appearanceEditor->renderPreview(shaders, context.width, context.height, milliseconds);
}

void LoopClient::renderInterfaceAndSwap() {
    render::GpuProfiler& profiler = *data.gpuProfiler;
    graphics::RenderContext& context = *data.renderContext;
    render::Camera const* camera = simulation.camera.get();
    renderItemIcons();
    updateItemHotbar();
    updateNameTags();
    showReflectionProbes();

    // First person counts for the interface only while the mouse is captured; with a free cursor
    // it is passed as false.
    bool mouseCaptured = context.mouseLocked;
    bool firstPerson = mouseCaptured && camera && camera->firstPerson;
    // Writes own.toolHintLines, which the render call below hands to the user interface, so it has
    // to come first.
    fillToolHints();
    passInterfaceValues(mouseCaptured);

    profiler.begin("GUI");
    data.userInterface->render(static_cast<float>(context.width), static_cast<float>(context.height), firstPerson,
                               own.toolHintLines);
    profiler.end();
    profiler.begin("Swap");
    // The driver may wait for the display here, so time shown in this zone need not be work of the
    // program.
    context.swap();
    profiler.end();
}

void LoopClient::playClickActions() {
    tools::ClickActionPlayer* player = data.clickActionPlayer.get();
    if (!player)
        return;
    // The held item counts whenever it exists and has been drawn somewhere; its type's flags are
    // not consulted.
    std::shared_ptr<simulation::Item> item = ControllerStep::getOwnEquippedItem(simulation, data.itemHotbar.get());
    // The pose is read only when this is true; otherwise the player gets the origin and no
    // rotation (glm takes w first), along with hasItem as false.
    bool hasItem = item && item->smoothedValid;
    glm::vec3 position = hasItem ? item->smoothedPosition : glm::vec3(0.0f);
    glm::quat rotation = hasItem ? item->smoothedRotation : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    double time = own.frameClockMs;
    player->update(time, data.audio.get(), data.particleSystem.get(), item, position, rotation, hasItem);
}

// Collects this frame's sources from running click actions, the wrench preview and the world's
// lights, then hands the list to the point lights and draws their shadows. The list is built even
// when data.pointLights is missing. It lives in own, so its memory is reused from frame to frame.
void LoopClient::renderPointLights(float, render::Environment const& environment) {
    std::vector<render::PointLightSource>& lights = own.frameLights;
    lights.clear();
    if (data.clickActionPlayer)
        data.clickActionPlayer->addLights(lights);
    // All bits set means no light is being edited. Otherwise the light with this id is skipped
    // below, because the preview stands in for it and both would shine at once.
    unsigned int previewId = static_cast<unsigned int>(-1);
    updateLightPreview(lights, previewId);
    if (simulation.lights) {
        uint32_t t = frameTicks();
        for (auto const& light : simulation.lights->objects) {
            if (light->getID() == previewId)
                continue;
            glm::vec3 position = light->getRenderedPosition(t);
            glm::vec3 direction = light->getRenderedDirection(t);
            // position and direction are passed by reference and replaced by those of the held
            // light. A false result leaves the light out for this frame.
            if (light->holderId != -1 && !placeHeldLight(*light, position, direction))
                continue;
            if (light->vehicleId != -1) {
                std::shared_ptr<vehicles::Vehicle> vehicle = vehicles::Vehicle::of(light->vehicle);
                // The vehicle found last time is kept, and the search by id runs only when it is
                // gone or its id no longer matches. If the search fails too, the light is skipped
                // and tried again in the next frame.
                if ((!vehicle || vehicle->getID() != static_cast<uint32_t>(light->vehicleId)) && simulation.vehicles) {
                    vehicle = simulation.vehicles->find(static_cast<uint32_t>(light->vehicleId));
                    light->vehicle = vehicle;
                }
                if (!vehicle)
                    continue;
                // The light goes with the vehicle as it is drawn, as its bricks and wheels do.
                glm::mat4 const pose = vehicle->getDrawnTransform();
                glm::quat rotation = glm::quat_cast(glm::mat3(pose));
                // The light's own position is relative to the vehicle: (0, 0, 2) on an unturned
                // vehicle at (10, 0, 5) becomes (10, 0, 7). quat_cast expects a pure rotation, so
                // the pose must carry no scale.
                position = rotation * position + glm::vec3(pose[3]);
                direction = rotation * direction;
            }
            if (light->dynamicId != -1) {
                std::shared_ptr<simulation::Dynamic> dynamic = light->attachedDynamic.lock();
                if ((!dynamic || dynamic->getID() != static_cast<uint32_t>(light->dynamicId)) && simulation.dynamics) {
                    dynamic = simulation.dynamics->find(static_cast<uint32_t>(light->dynamicId));
                    light->attachedDynamic = dynamic;
                }
                if (!dynamic)
                    continue;
                // A light on a dynamic hangs on one of its meshes: its position is an offset from
                // that mesh's centre and turns with the mesh, not with the whole body.
                glm::quat rotation = dynamic->getMeshRotation(light->meshIndex);
                position = dynamic->getMeshCenter(light->meshIndex) + rotation * position;
                direction = rotation * direction;
            }
            // The reference holds until the vector grows again, so it must not be kept beyond this
            // turn of the loop.
            render::PointLightSource& source = lights.emplace_back();
            source.id = light->getID();
            source.position = position;
            source.color = light->colour;
            source.brightness = light->getRenderedBrightness(t);
            source.coronaWidth = light->coronaWidth;
            source.range = light->getRange();
            source.direction = direction;
            source.coneCosine = light->getConeCosine();
            source.castsShadows = light->shadows;
        }
    }
    if (!data.pointLights)
        return;
    graphics::CameraUniforms const& view = data.shaderManager->cameraUniforms;
    data.pointLights->update(lights, data.shaderManager, view.position, view.projection * view.view,
                             std::min(data.drawDistance, environment.fogEnd));
    data.gpuProfiler->begin("Point light shadows");
    // The sum changes when either object packets arrive or bricks are rebuilt, which lets
    // renderShadows tell from one number that the world may have changed.
    uint32_t version = simulation.objectPacketCount + static_cast<uint32_t>(data.brickRenderer->rebuildCount);
    PointLightShadowCallbacks const callbacks = pointLightShadowCallbacks();
    data.pointLights->renderShadows(version, data.drawTintedShadows, callbacks.movingCastersNear, callbacks.drawDepth,
                                    callbacks.drawTint);
    noteCasterPoses();
    data.gpuProfiler->end();
    // Polygon offset is not part of the state that later passes set up, so it must be off here, or
    // their depths would be shifted.
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// Draws two depth maps with the same brick program, each only when its owner says it is out of
// date. The rain map holds vehicles and terrain as well as bricks; the grass cover map leaves both
// out.
void LoopClient::renderRainAndCoverMaps(float milliseconds) {
    graphics::ShaderManager& shaders = *data.shaderManager;
    graphics::Program* program = ready(shaders.brickShadowCascade);
    render::InstancedBrickRenderer& bricks = *data.brickRenderer;
    uint32_t changes = static_cast<uint32_t>(bricks.rebuildCount);
    auto drawMap = [&](char const* zone, glm::mat4 const& matrix,
                       std::vector<render::InstancedBrickRenderer::GroupDraw> const* groups, bool terrain) {
        data.gpuProfiler->begin(zone);
        // With depth clamping, bricks beyond the map's near or far plane are flattened onto it
        // instead of being cut away. Culling is off so that both sides of a face count.
        glEnable(GL_DEPTH_CLAMP);
        glDisable(GL_CULL_FACE);
        shaders.bind(program);
        program->use();
        graphics::UniformMat(data.brickCascadeMatrixLoc, matrix);
        // Uniforms keep their last value in the program, so each draw sets the ones it relies on.
        glUniform1f(data.brickCascadeMinOpacityLoc, 0.05f);
        glUniform1i(data.brickCascadeSkipContainingLoc, 0);
        bricks.renderShadowCascade(matrix, true, true, false, groups, std::nullopt, false);
        if (terrain && data.terrainRenderer)
            data.terrainRenderer->renderDepth(data.shaderManager, matrix);
        glEnable(GL_CULL_FACE);
        glDisable(GL_DEPTH_CLAMP);
        data.gpuProfiler->end();
    };
    // The vehicle flag is passed because vehicles can move without a brick being rebuilt, which
    // the count of changes would not show. useMap runs as an argument, so it is called before the
    // body of drawMap draws.
    if (program && data.rain.mapNeedsDrawing(changes, !own.groupDraws.empty(), milliseconds))
        drawMap("Rain map", data.rain.useMap(), &own.groupDraws, true);
    if (program && data.grassRenderer && data.grassRenderer->coverNeedsDrawing(changes))
        drawMap("Grass cover map", data.grassRenderer->useCoverMap(), nullptr, false);
}

// Draws a few probe faces per frame with the normal scene code, which means lending it the camera
// block, the held items and the brick draw distance, and putting them back afterwards. A frame in
// which no face is due skips that work.
void LoopClient::captureReflectionProbes(float milliseconds) {
    render::ReflectionProbes* probes = data.reflectionProbes.get();
    if (!probes)
        return;
    graphics::ShaderManager& shaders = *data.shaderManager;
    graphics::CameraUniforms& cameraBlock = shaders.cameraUniforms;
    // A copy, not a reference: startFace is given the camera block to fill, and the uniforms still
    // need the viewer's real position afterwards.
    glm::vec3 const viewer = cameraBlock.position;
    auto passUniforms = [&] {
        for (graphics::Program* program : {shaders.brick, shaders.model})
            if (ready(program))
                probes->passUniforms(program, viewer);
    };
    // No capture at this setting, but the programs still get their uniforms, so they do not go on
    // with values from an earlier resolution.
    if (probes->resolution <= 0) {
        passUniforms();
        return;
    }
    data.gpuProfiler->begin("Reflection probe");
    graphics::CameraUniforms const saved = cameraBlock;
    probes->place(*data.brickRenderer, viewer, cameraBlock.projection * cameraBlock.view);
    probes->bind();
    passUniforms();

    int32_t const hiddenCasters = uniformAt(shaders.model, "drawHiddenCasters");
    auto setHiddenCasters = [&](int value) {
        if (!ready(shaders.model) || hiddenCasters < 0)
            return;
        shaders.model->use();
        glUniform1i(hiddenCasters, value);
    };
    // Places the held items for the probes, collecting the models concerned in own.probeModels,
    // then updates those models with 0 ms, so that their animations do not advance a second time
    // in the frame.
    auto updateProbeModels = [&](float ms, bool collect) {
        own.probeModels.clear();
        placeHeldItems(ms, collect ? &own.probeModels : nullptr);
        for (auto const& model : own.probeModels)
            if (model)
                model->updateAll(0.0f, viewer, data.drawDistance);
    };
    int facesDrawn = 0;
    for (int slot = 0; slot < 2; slot++) {
        for (int face = 0; face < probes->stepsPerFrame; face++) {
            bool followsCamera = false;
            // Ends the turn of this slot only; the other slot still gets its faces. With
            // stepsPerFrame at 2, at most four faces are drawn in one frame.
            if (!probes->startFace(slot, cameraBlock, followsCamera))
                break;
            // The setup waits for the first face that is really drawn and is done once for both
            // slots. The block after the loops undoes it.
            if (facesDrawn == 0) {
                updateProbeModels(0.0f, true);
                setHiddenCasters(1);
                data.brickRenderer->drawDistance = 150.0f;
            }
            // Set for each face, since the two slots may differ: a face that follows the camera
            // leaves the hidden casters out, other faces draw them.
            setHiddenCasters(followsCamera ? 0 : 1);
            shaders.updateCameraUBO();
            // Tells renderScene that it draws a probe face. It must be cleared at once, as the
            // scene for the screen goes through the same method.
            own.capturingProbe = true;
            renderScene(false);
            own.capturingProbe = false;
            probes->finishFace(slot);
            facesDrawn++;
        }
    }
    // Puts back what the faces changed. The held items are placed as for the screen and the
    // collected models updated once more; otherwise the screen would show them as placed for the
    // probes. The saved camera block has to be uploaded too, not only copied back.
    if (facesDrawn > 0) {
        data.brickRenderer->drawDistance = data.drawDistance;
        setHiddenCasters(0);
        placeHeldItems(0.0f, nullptr);
        for (auto const& model : own.probeModels)
            if (model)
                model->updateAll(0.0f, viewer, data.drawDistance);
        cameraBlock = saved;
        shaders.updateCameraUBO();
    }
    probes->update(milliseconds);
    // The capture and the update can leave other textures bound, so the sky and the probes are
    // bound again before the scene is drawn.
    if (data.skybox)
        data.skybox->bind();
    probes->bind();
    passUniforms();
    data.gpuProfiler->end();
}

void LoopClient::renderWaterSurface(simulation::WaterSurface const& surface, FrameRules::Water const& water,
                                    bool imagesDrawn, render::Environment const& environment) {
    // Tessellation needs the setting, a built program and the coarse grid. When one is missing,
    // the plain program draws the fine grid instead.
    bool tessellated = data.waterTessellation && ready(data.shaderManager->waterTess) && data.coarseGridVao;
    graphics::Program* program = ready(tessellated ? data.shaderManager->waterTess : data.shaderManager->water);
    data.gpuProfiler->begin("Water surface");
    if (program && data.fineGridVao) {
        data.shaderManager->bind(program);
        program->use();
        if (data.pointLights)
            data.pointLights->bindShadowMaps();
        // With a draw distance of 1000 and fog ending at 400 the radius is 410. The grid is 820
        // wide, which makes cells of about 17.1 when tessellated and 4.1 otherwise.
        float radius = std::min(data.drawDistance, std::max(environment.fogEnd + 10.0f, 300.0f));
        float spacing = 2.0f * radius / (tessellated ? 48.0f : 200.0f);
        glUniform1f(uniformAt(program, "waterRadius"), radius);
        glUniform1f(uniformAt(program, "gridSpacing"), spacing);
        // From below, the reflection is not used even when the images were drawn; the refraction
        // is used on both sides. Without the images both are off.
        glUniform1i(uniformAt(program, "useReflection"), !water.underwater && imagesDrawn);
        glUniform1i(uniformAt(program, "useRefraction"), imagesDrawn);
        glUniform1i(uniformAt(program, "cameraUnderwater"), water.underwater);
        if (tessellated) {
            glUniform1f(uniformAt(program, "patchSize"), spacing);
            glUniform1f(uniformAt(program, "surfaceRadius"), radius);
            glUniform1f(uniformAt(program, "maxTessellation"), 16.0f);
        }
        glm::vec4 components[4];
        surface.getComponents(components);
        glUniform4fv(uniformAt(program, "WaveComponents"), 4, &components[0].x);
        // A count of 0 tells the shader that the water is flat, although all four components are
        // still uploaded.
        glUniform1i(uniformAt(program, "WaveCount"), surface.maxWaveHeight() > 0.0f ? 4 : 0);
        data.waterRipples.upload(program, data.shaderManager->cameraUniforms.position);
        if (imagesDrawn) {
            graphics::RenderTarget* reflection = data.waterReflectionTarget.get();
            graphics::RenderTarget* refraction = data.waterRefractionTarget.get();
            if (reflection && reflection->colorTexture)
                reflection->colorTexture->bind(graphics::Reflection);
            if (refraction && refraction->colorTexture)
                refraction->colorTexture->bind(graphics::Refraction);
        }
        // The surface is seen from above and from below, so neither side may be culled.
        glDisable(GL_CULL_FACE);
        if (tessellated) {
            data.coarseGridVao->bind();
            // Each three vertices form one triangular patch for the tessellation stage to divide,
            // matching the triangles of the grid.
            glPatchParameteri(GL_PATCH_VERTICES, 3);
            glDrawArrays(GL_PATCHES, 0, static_cast<GLsizei>(data.coarseGridVertexCount));
        } else {
            data.fineGridVao->bind();
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(data.fineGridVertexCount));
        }
        glBindVertexArray(0);
        glEnable(GL_CULL_FACE);
    }
    data.gpuProfiler->end();
}

// Draws each highlighted instance twice, first into the stencil only, then as a larger shape where
// the stencil is not set, which leaves a rim around it.
void LoopClient::renderHighlightOutlines() {
    graphics::Program* program = ready(data.shaderManager->outline);
    if (graphics::ModelInstance::highlightedInstances.empty() || !program)
        return;
    data.shaderManager->bind(program);
    program->use();
    int32_t maskPass = uniformAt(program, "maskPass");
    // Without the depth test the outline also shows through whatever stands in front. Depth writes
    // are off, so the scene's depth stays as it was.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    // glClear respects the stencil mask, so the mask must be full before the loop clears.
    glStencilMask(0xFF);
    // Clearing for each instance keeps the shape of one from cutting into the outline of another
    // that overlaps it.
    for (graphics::ModelInstance const* instance : graphics::ModelInstance::highlightedInstances) {
        // The instance's own shape marks the stencil; a grown copy then draws only outside it.
        glClear(GL_STENCIL_BUFFER_BIT);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glCullFace(GL_BACK);
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glUniform1i(maskPass, 1);
        instance->renderSelfOutline();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Culling front faces leaves the far side of the grown copy.
        glCullFace(GL_FRONT);
        glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUniform1i(maskPass, 0);
        instance->renderSelfOutline();
    }
    // Returns to the state the passes share: depth test and writes on, back faces culled, no
    // blending or stencil test.
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
}

void LoopClient::renderPostEffect(float milliseconds, bool underwater) {
    // Advanced before the early return, so its time also runs when nothing is drawn.
    FrameRules::Vignette vignette = FrameRules::advanceVignette(simulation, milliseconds);
    if (!underwater && !vignette.running)
        return;
    graphics::RenderContext const& context = *data.renderContext;
    // A minimized window can report a size of 0, which no texture for the copy could use.
    uint32_t width = static_cast<uint32_t>(std::max(1, context.width));
    uint32_t height = static_cast<uint32_t>(std::max(1, context.height));
    graphics::RenderTarget* copy = data.screenCopyTarget.get();
    // A new size needs a new target. It is also the only way back after a failed copy: while the
    // size stays the same, a failure is not tried again, so the error is logged once and not in
    // each frame.
    bool fresh = !copy || copy->settings.width != width || copy->settings.height != height;
    if (fresh || data.screenCopyOk) {
        if (fresh) {
            graphics::RenderTarget::RenderTargetSettings settings;
            settings.width = width;
            settings.height = height;
            settings.channels = 3;
            settings.depth = false;
            settings.depthBuffer = false;
            settings.wrapping = GL_CLAMP_TO_EDGE;
            data.screenCopyTarget = std::make_unique<graphics::RenderTarget>(settings, data.textureManager);
            copy = data.screenCopyTarget.get();
        }
        dropGlErrors();
        copy->copyFromScreen();
        bool ok = copy->complete && glGetError() == GL_NO_ERROR;
        if (!ok && (fresh || data.screenCopyOk))
            error("Couldn't copy the screen for the underwater and vignette effects, they won't be distorted");
        data.screenCopyOk = ok;
    }
    graphics::Program* program = ready(data.shaderManager->underwater);
    if (!program || !data.emptyVao)
        return;
    data.shaderManager->bind(program);
    program->use();
    std::array<float, 4> const& colour = simulation.vignetteColor;
    glUniform1i(uniformAt(program, "distort"), data.screenCopyOk);
    glUniform1i(uniformAt(program, "underwater"), underwater);
    // The fade scales the alpha: 0.8 at a fade of 0.5 gives 0.4. Under water without a running
    // vignette it is 0, so the colour has no part.
    glUniform4f(uniformAt(program, "vignetteColor"), colour[0], colour[1], colour[2],
                vignette.running ? colour[3] * vignette.fade : 0.0f);
    glUniform1f(uniformAt(program, "vignetteWave"),
                vignette.running ? simulation.vignetteStrength * vignette.fade : 0.0f);
    if (data.screenCopyOk && copy->colorTexture)
        copy->colorTexture->bind(graphics::ScreenCopy);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // With a copy the shader draws the whole picture anew and may replace the screen. Without one
    // it has only a tint, which is blended over what is there.
    if (!data.screenCopyOk) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    data.emptyVao->bind();
    // Three vertices without a buffer: the shader places them from their number, as one triangle
    // over the whole screen.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// Gathers plain values from the tools, vehicles and key bindings into one state, and
// ToolHints::build turns that into the lines in own.toolHintLines. Details such as sizes and key
// names are filled only when their flag is set.
void LoopClient::fillToolHints() {
    ToolHints::State state;
    ui::InputMap const* input = data.inputMap.get();
    state.physicsView = data.debugMenu && data.debugMenu->physicsView;
    if (state.physicsView)
        state.debugViewKey = keyName(input, ui::InputCommand::debugView);
    tools::GhostBrick const& ghost = data.ghostBrick;
    state.ghostBrickOut = ghost.shown;
    // The hint to aim shows only until the ghost brick is out, so the two flags are not both set.
    state.ghostAwaitsAim = own.ghostAwaitsAim && !ghost.shown;
    if (ghost.shown) {
        bricks::Brick const& brick = ghost.brick;
        state.width = brick.width;
        state.height = brick.height;
        state.length = brick.length;
        state.material = brick.material;
        // Type 0 is a plain brick. Special types count from 1 while the list counts from 0, so
        // type 3 reads entry 2.
        bricks::SpecialBrickType const* special = brick.type ? data.brickTypes.getSpecial(brick.type - 1) : nullptr;
        if (special)
            state.specialTypeName = special->name;
    }
    tools::SelectionBox const& box = data.selectionBox;
    // State 1 is a box still waiting to be placed, and higher states have corners to measure. A
    // box from 2 to 6 on an axis is 4 long.
    state.selectionWaiting = box.state == 1;
    state.selectionPlaced = box.state > 1;
    if (state.selectionPlaced) {
        state.selectionX = box.upper[0] - box.lower[0];
        state.selectionPlates = box.upper[1] - box.lower[1];
        state.selectionZ = box.upper[2] - box.lower[2];
    }
    vehicles::VehicleGhost const& vehicleGhost = data.vehicleGhost;
    state.vehicleGhostActive = vehicleGhost.active;
    if (vehicleGhost.active) {
        state.vehicleGhostName = vehicleGhost.name;
        state.vehicleGhostAsVehicle = vehicleGhost.asVehicle;
    }
    state.freeCamera = own.freeCameraOn;
    if (state.freeCamera)
        state.dropPlayerKey = keyName(input, ui::InputCommand::dropPlayerAtCamera);
    if (simulation.vehicles) {
        std::shared_ptr<vehicles::Vehicle> driven = ControllerStep::getDrivenVehicle(simulation);
        if (driven) {
            state.driving = driven->netFlags[2] ? ToolHints::Driving::flying : ToolHints::Driving::driving;
            // The same flag makes updateFlashlight send the headlight switch, so the hint names
            // the flashlight key only where that key works the headlight.
            state.drivenHasHeadlight = driven->netFlags[0];
            if (driven->netFlags[0])
                state.headlightKey = keyName(input, ui::InputCommand::flashlight);
        } else {
            // Asked only when no vehicle is driven, so a driver does not count as a rider too.
            state.riding = ControllerStep::getRiddenVehicle(simulation) != nullptr;
        }
    }
    ToolHints::build(state, own.toolHintLines);
}

void LoopClient::passInterfaceValues(bool mouseCaptured) {
    ui::UserInterface& ui = *data.userInterface;
    // Here an existing client is enough, while updateFlashlight also asks for its connected flag.
    bool connected = own.client != nullptr;
    if (data.escapeMenu)
        data.escapeMenu->inServer = connected && !data.inMenuDemo;
    // The ghost brick's indicators show only while it is out.
    tools::GhostBrick const& ghost = data.ghostBrick;
    // For these states -1 hides the indicator, 0 shows it as off and 1 as on.
    ui.superShiftState = ghost.shown ? (ghost.superShift ? 1 : 0) : -1;
    ui.resizeState = ghost.shown ? (ghost.resizeMode ? 1 : 0) : -1;
    audio::VoiceChat const* voice = data.voiceChat.get();
    if (!connected || data.inMenuDemo || !voice)
        ui.voiceState = -1;
    else
        ui.voiceState = voice->sending ? 1 : (voice->muted ? 0 : -1);
    // Emptied in each frame before the check, so names and levels do not stay on the screen after
    // the connection or the voice chat is gone.
    ui.speakingNames.clear();
    ui.voiceLevel = 0.0f;
    ui.voiceClipped = false;
    if (voice && connected && !data.inMenuDemo) {
        ui.speakingNames = voice->getSpeaking();
        if (voice->sending)
            ui.voiceLevel = voice->level;
        // Clipping shows for 300 ms after the last frame that reached full scale.
        ui.voiceClipped = voice->sending && voice->clipped && voice->ticks() - voice->lastClipTicks < 300;
    }
    ui.setMouseCaptured(mouseCaptured);
    ui.hideOverlays = data.inMenuDemo || (data.appearanceEditor && data.appearanceEditor->isOpen);
}

} // namespace qvl::client

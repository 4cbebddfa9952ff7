// The passes that draw the world into whatever framebuffer is bound: the opaque scene with the
// sky, the translucent scene, the part models, and the point lights' shadow drawers.
#include "client/LoopClient.h"

#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <GL/glew.h>
#include <LinearMath/btVector3.h>
#include <SDL2/SDL_timer.h>
#include <glm/gtc/type_ptr.hpp>

#include "client/SceneVertexArrays.h"
#include "core/ExecutableArguments.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/VertexArray.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "render/GrassRenderer.h"
#include "render/InstancedBrickRenderer.h"
#include "render/ParticleSystem.h"
#include "render/PointLights.h"
#include "render/RopeRenderer.h"
#include "render/Skybox.h"
#include "render/TerrainRenderer.h"
#include "render/WorldDecals.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "tools/BrickDebris.h"
#include "tools/GhostBrick.h"
#include "tools/SelectionBox.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleGhost.h"

namespace qvl::client {

namespace {

// A zone of the GPU profiler, opened only when `open` (the screen pass) and closed with it.
class PassZone {
public:
    // The parameter hides the member of the same name, hence this->. A null profiler or a closed
    // zone both leave the member null, and then begin and end are skipped together.
    PassZone(render::GpuProfiler* profiler, bool open, char const* name) : profiler(open ? profiler : nullptr) {
        if (this->profiler)
            this->profiler->begin(name);
    }
    ~PassZone() {
        if (profiler)
            profiler->end();
    }
    // A copy would call end a second time for a single begin.
    PassZone(PassZone const&) = delete;
    PassZone& operator=(PassZone const&) = delete;

private:
    render::GpuProfiler* profiler;
};

// The squared distance from a point to a box: 0 inside it, otherwise per axis how far the point
// lies outside the box's interval.
float squaredDistanceToBox(glm::vec3 const& point, btVector3 const& low, btVector3 const& high) {
    // For the box (0,0,0) to (2,2,2) and the point (5,1,0), x lies 3 outside while y and z lie
    // within, so the result is 9.
    float sum = 0;
    for (int axis = 0; axis < 3; axis++) {
        float p = point[axis], outside = 0;
        if (p < low[axis])
            outside = low[axis] - p;
        else if (p > high[axis])
            outside = p - high[axis];
        sum += outside * outside;
    }
    return sum;
}

bool bodyWithin(btRigidBody const* body, glm::vec3 const& position, float range) {
    btVector3 low, high;
    body->getAabb(low, high);
    // Comparing squares saves the root. A point inside the box has distance 0 and is near for any
    // range but 0; a box exactly at the range does not count.
    return range * range > squaredDistanceToBox(position, low, high);
}

} // namespace

// Looks up the uniform locations once, so that the passes need no search by name for them.
// Locations belong to a linked program, so this has to run again whenever the shaders are rebuilt.
// The vertex arrays do not depend on the shaders and are kept from the first call.
void LoopClient::prepareScenePasses() {
    auto const& shaders = data.shaderManager;
    auto location = [](graphics::Program const* program, char const* name) {
        // OpenGL ignores a uniform written to location -1, so a missing program or a uniform the
        // compiler dropped needs no test at the places that set it.
        return program && program->compiled ? program->getUniformLocation(name) : -1;
    };
    data.modelShadowMatricesLoc = location(shaders->model, "lightSpaceMatricies");
    data.brickShadowMatricesLoc = location(shaders->brick, "lightSpaceMatricies");
    data.grassShadowMatricesLoc = location(shaders->grass, "lightSpaceMatricies");
    data.modelCascadeMatrixLoc = location(shaders->modelShadowCascade, "lightSpaceMatrix");
    data.brickCascadeMatrixLoc = location(shaders->brickShadowCascade, "lightSpaceMatrix");
    data.tintCascadeMatrixLoc = location(shaders->brickShadowTint, "lightSpaceMatrix");
    data.brickCascadeMinOpacityLoc = location(shaders->brickShadowCascade, "minOpacity");
    data.brickCascadeSkipContainingLoc = location(shaders->brickShadowCascade, "skipContaining");
    data.brickCascadeSkipPointLoc = location(shaders->brickShadowCascade, "skipPoint");
    data.tintMinOpacityLoc = location(shaders->brickShadowTint, "minOpacity");
    data.tintSkipContainingLoc = location(shaders->brickShadowTint, "skipContaining");
    data.tintSkipPointLoc = location(shaders->brickShadowTint, "skipPoint");
    data.godRaySunPositionLoc = location(shaders->godRay, "sunScreenPosition");
    data.godRaySampleCountLoc = location(shaders->godRay, "sampleCount");
    data.godRayStrengthLoc = location(shaders->godRay, "strength");
    if (!own.sceneArrays)
        own.sceneArrays = std::make_unique<SceneVertexArrays>();
}

// The lit programs' shadow inputs: the cascade matrices, softness and tint flag, the sun, tint
// and point-light shadow maps and the rain map.
static void bindLitShadows(ClientProgramData& data, graphics::Program* program, int32_t matricesLocation) {
    // glUniform calls write to the program in use, so this comes before them. It also leaves the
    // program bound for the draws that follow.
    program->use();
    // Uploads three matrices in one call from the address of the first, which relies on them lying
    // one after another in shadowCascadeMatrices.
    glUniformMatrix4fv(matricesLocation, 3, GL_FALSE, glm::value_ptr(data.shadowCascadeMatrices[0]));
    glUniform1i(program->getUniformLocation("shadowSoftness"), data.shadowSoftness);
    glUniform1i(program->getUniformLocation("coloredShadows"), data.drawTintedShadows ? 1 : 0);
    if (data.shadowTarget && data.shadowTarget->depthTexture)
        data.shadowTarget->depthTexture->bind(graphics::ShadowArray);
    if (data.shadowTintTarget) {
        if (data.shadowTintTarget->depthTexture)
            data.shadowTintTarget->depthTexture->bind(graphics::TintDepthArray);
        if (data.shadowTintTarget->colorTexture)
            data.shadowTintTarget->colorTexture->bind(graphics::TintColorArray);
    }
    if (data.pointLights)
        data.pointLights->bindShadowMaps();
    data.rain.bindMap();
}

// Draws the opaque world in an order the depth buffer depends on: models, brick depths, ground,
// bricks, small extras, and the sky last. The caller binds the framebuffer and sets the camera
// first, and the shadow matrices and drawTintedShadows must already be settled for this frame. A
// water pass clips the world at a plane, apart from the terrain in one case and the sky.
void LoopClient::renderScene(bool waterPass) {
    auto const& shaders = data.shaderManager;
    // True just for the player's own view. Water and probe passes open no profiler zones and leave
    // out the grass sprites.
    bool const screen = !waterPass && !own.capturingProbe;
    render::GpuProfiler* profiler = data.gpuProfiler.get();
    glm::mat4 const* cascades = data.shadowCascadeMatrices.data();
    if (waterPass)
        glEnable(GL_CLIP_DISTANCE0);

    {
        PassZone zone(profiler, screen, "Models");
        bindLitShadows(data, shaders->model, data.modelShadowMatricesLoc);
        // The switches are shared by the passes that follow, so each pass that relies on them sets
        // them and uploads them with updateBasicUBO before it draws.
        shaders->basicUniforms.drawSwitch1 = 0;
        shaders->basicUniforms.drawSwitch2 = 0;
        shaders->updateBasicUBO();
        for (auto const& type : simulation.netTypes)
            type->render(shaders, true);
        if (data.tireModel)
            data.tireModel->render(shaders, true);
        renderPartModels(true);
    }

    if (data.depthPrepass && data.brickRenderer) {
        PassZone zone(profiler, screen, "Brick depth pre-pass");
        shaders->brickDepth->use();
        // Only depth is wanted here. The mask is global state and has to be opened again straight
        // after, or the later passes would draw no colour.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        data.brickRenderer->renderDepth(shaders);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    // The ground after the bricks' depths, so that none of it is shaded where a brick hides it.
    {
        PassZone zone(profiler, screen, "Grass");
        graphics::BasicUniforms& basic = shaders->basicUniforms;
        basic.drawSwitch1 = 1;
        basic.drawSwitch2 = 1;
        // Identity matrices clear whatever transform the models left behind, as the ground is
        // placed in world space.
        basic.firstMatrix = basic.secondMatrix = basic.thirdMatrix = glm::mat4(1.0f);
        shaders->updateBasicUBO();
        // A ready terrain replaces the flat ground; otherwise a quad placed from the camera's
        // position stands in for it, and without a camera the quad keeps the identity matrix.
        if (data.terrainRenderer && data.terrainRenderer->ready) {
            // The refraction image holds the whole terrain, also where it rises above the water.
            if (own.refractionDrawn && waterPass)
                glDisable(GL_CLIP_DISTANCE0);
            data.terrainRenderer->render(shaders, cascades, data.shadowSoftness, data.drawTintedShadows);
            // Clipping returns at once, because the bricks, debris, decals and ropes still to come
            // in this water pass must be cut at the plane.
            if (own.refractionDrawn && waterPass)
                glEnable(GL_CLIP_DISTANCE0);
        } else if (data.grassMaterial && own.sceneArrays) {
            if (simulation.camera)
                basic.firstMatrix = SceneVertexArrays::groundTransform(simulation.camera->position);
            shaders->model->use();
            data.grassMaterial->use(shaders);
            glBindVertexArray(own.sceneArrays->quadVao);
            glDrawArrays(GL_TRIANGLES, 0, SceneVertexArrays::groundVertexCount);
            glBindVertexArray(0);
            // Puts the shared matrix back, so the ground's offset does not move whatever uploads
            // these uniforms next.
            basic.firstMatrix = glm::mat4(1.0f);
        }
    }

    render::GrassRenderer const* grass = data.grassRenderer.get();
    // The cheap tests come first and the pass is dropped when no blade could be seen: density or
    // amount at zero, or no sprite texture.
    if (screen && grass && grass->ready && grass->density > 0 && grass->grassAmount > 0.0f && grass->spriteTexture) {
        PassZone zone(profiler, true, "Grass sprites");
        // The blades take the ground's shadows (as soft and as tinted) and its lamps' light.
        bindLitShadows(data, shaders->grass, data.grassShadowMatricesLoc);
        // Turns the wind's strength and angle into a vector on the ground: strength 2 at angle 0
        // gives (2, 0), and at a quarter turn (0, 2).
        float s = simulation.windStrength, a = simulation.windAngle;
        grass->render(shaders, cascades, glm::vec2(s * std::cos(a), s * std::sin(a)), simulation.waterEnabled,
                      simulation.waterLevel);
    }

    if (data.brickRenderer) {
        PassZone zone(profiler, screen, "Bricks");
        bindLitShadows(data, shaders->brick, data.brickShadowMatricesLoc);
        // After the pre-pass the buffer already holds the depth of the nearest bricks. GL_LESS
        // would reject those same surfaces when they are drawn again, so equal depths must pass.
        // The reset below runs in either case, since GL_LESS is what the other passes expect.
        if (data.depthPrepass)
            glDepthFunc(GL_LEQUAL);
        data.brickRenderer->render(shaders, false);
        data.brickRenderer->renderGroups(shaders, own.groupDraws, false);
        glDepthFunc(GL_LESS);
    }

    if (simulation.brickDebris)
        simulation.brickDebris->render(shaders, data.brickRenderer.get());
    if (simulation.worldDecals)
        simulation.worldDecals->render(shaders, cascades, data.shadowSoftness, data.drawTintedShadows);
    if (data.ropeRenderer)
        data.ropeRenderer->render(shaders, cascades);

    // Clipping ends before the sky, which fills the image behind the world and is not cut at the
    // water plane.
    if (waterPass)
        glDisable(GL_CLIP_DISTANCE0);
    {
        PassZone zone(profiler, screen, "Sky");
        shaders->sky->use();
        // Behind the main menu, with no world, there is no sky colour to show.
        if (int32_t const plainShown = shaders->sky->getUniformLocation("plainSkyShown"); plainShown >= 0)
            glUniform1i(plainShown,
                        programArguments && programArguments->connectionStage == ConnectionStage::inGame ? 1 : 0);
        // The simulated sky is told which kind of image it draws: 2 for a water or probe pass, 0
        // for the player's view. The uniform keeps its value between draws, so it is set in both
        // cases.
        if (data.skybox && data.skybox->simulatedSky)
            glUniform1i(shaders->sky->getUniformLocation("simulatedPass"), waterPass || own.capturingProbe ? 2 : 0);
        // The sky comes last, so pixels already covered can be rejected by depth. A fragment at
        // the far depth of 1.0 passes against a buffer cleared to 1.0 under GL_LEQUAL but not
        // under GL_LESS. Depth writes are off, so the world's depths stay as they are for the
        // translucent pass.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        // The core profile refuses to draw without a vertex array bound, even when the shader
        // makes its three vertices from their index alone.
        glBindVertexArray(data.emptyVao ? data.emptyVao->vao : 0);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
    }
}

// Runs after renderScene on the same framebuffer, because the translucent bricks, particles and
// coronae are tested against the depths the opaque world left. The brick program and its shadow
// inputs are bound anew, as the sky and other passes have changed the program since.
void LoopClient::renderTransparent(bool waterPass) {
    auto const& shaders = data.shaderManager;
    if (waterPass)
        glEnable(GL_CLIP_DISTANCE0);
    bindLitShadows(data, shaders->brick, data.brickShadowMatricesLoc);
    if (data.brickRenderer) {
        data.brickRenderer->render(shaders, true);
        data.brickRenderer->renderGroups(shaders, own.groupDraws, true);
    }
    // The selection box and the ghosts are building aids, so they are kept out of the water
    // images.
    if (!waterPass && data.brickRenderer)
        renderToolBricks();
    if (data.particleSystem)
        data.particleSystem->render(shaders, data.shadowCascadeMatrices.data());
    if (data.pointLights)
        data.pointLights->renderCoronae(shaders);
    if (waterPass)
        glDisable(GL_CLIP_DISTANCE0);
}

// Draws the selection box and the ghost bricks through renderGhost, whose last argument is 0 for
// the box, 1 for its face and the running pulse for the ghosts. It dereferences brickRenderer
// without a test, so the caller must check it first, as renderTransparent does.
void LoopClient::renderToolBricks() {
    auto const& shaders = data.shaderManager;
    render::InstancedBrickRenderer& renderer = *data.brickRenderer;
    tools::SelectionBox const& box = data.selectionBox;
    if (box.state > 1) {
        renderer.renderGhost(shaders, box.getBoxBrick(), 0.0f);
        bricks::Brick face;
        // getFaceBrick fills the brick it is handed and returns false when there is no face to
        // show; the brick is then not used.
        if (box.getFaceBrick(face))
            renderer.renderGhost(shaders, face, 1.0f);
    }
    // The ghost brick and the vehicle ghost's bricks pulse 0.8 times a second.
    float pulse = tools::GhostBrick::pulseAt(own.frameClockMs / 1000.0);
    // Kept in a member so the lambda below can read it through self. Capturing the value as well
    // would add a third item to its two pointers.
    own.toolPulse = pulse;
    if (data.ghostBrick.shown)
        renderer.renderGhost(shaders, data.ghostBrick.brick, pulse);
    vehicles::VehicleGhost const& vehicleGhost = data.vehicleGhost;
    if (vehicleGhost.active && vehicleGhost.placed) {
        // Two words of captures stay inside std::function's own storage: no allocation a frame.
        render::InstancedBrickRenderer* target = &renderer;
        LoopClient* self = this;
        vehicleGhost.forEachPlaced([self, target](bricks::Brick const& brick) {
            target->renderGhost(self->data.shaderManager, brick, self->own.toolPulse);
        });
    }
}

// Empty slots in the list are skipped. The scene passes true for a coloured draw, the shadow
// passes false for depth alone.
void LoopClient::renderPartModels(bool colourPass) const {
    for (auto const& model : data.hatModels)
        if (model)
            model->render(data.shaderManager, colourPass);
}

// Tells a point light whether its shadow has to be drawn again, stopping at the first moving body
// whose box is in range. A dynamic without a model instance has no pose count to compare and
// therefore counts as moving whenever it is near.
bool LoopClient::movingCastersNear(glm::vec3 const& position, float range) const {
    // A body counts once its drawn copy moved since the shadows last looked (noteCasterPoses):
    // a player standing still beside a light, the holder of a flashlight above all, leaves its
    // shadow as drawn.
    if (simulation.dynamics)
        for (auto const& dynamic : simulation.dynamics->objects)
            if (dynamic && dynamic->isInWorld() && dynamic->body && dynamic->body->get() &&
                (!dynamic->modelInstance ||
                 dynamic->modelInstance->poseChanges != dynamic->modelInstance->poseChangesSeen) &&
                bodyWithin(dynamic->body->get(), position, range))
                return true;
    // Vehicles are judged by speed instead of pose: below 0.05 they count as parked and the shadow
    // is left as drawn.
    if (simulation.vehicles)
        for (auto const& vehicle : simulation.vehicles->objects)
            if (vehicle && vehicle->getBody() && glm::length(vehicle->netVelocity) >= 0.05f &&
                bodyWithin(vehicle->getBody(), position, range))
                return true;
    return false;
}

// Marks the present poses as seen. It must run after the lights have asked movingCastersNear in
// this frame: run earlier, it would hide the movement from them and their shadows would lag
// behind. Until it runs, a changed pose goes on counting as movement.
void LoopClient::noteCasterPoses() {
    if (simulation.dynamics)
        for (auto const& dynamic : simulation.dynamics->objects)
            if (dynamic && dynamic->modelInstance)
                dynamic->modelInstance->poseChangesSeen = dynamic->modelInstance->poseChanges;
}

// Draws the models' depth into the target the caller has bound. Culling is off so that both sides
// of thin or open shapes cast a shadow, and it is on again at the end, which the callers rely on
// when they choose a face to cull for the bricks.
void LoopClient::drawModelCasters(glm::mat4 const& matrix) {
    auto const& shaders = data.shaderManager;
    glDisable(GL_CULL_FACE);
    shaders->modelShadowCascade->use();
    graphics::UniformMat(data.modelCascadeMatrixLoc, matrix);
    for (auto const& type : simulation.netTypes)
        type->render(shaders, false);
    if (data.tireModel)
        data.tireModel->render(shaders, false);
    renderPartModels(false);
    glEnable(GL_CULL_FACE);
}

// Draws brick depth with the caller's cull face and target. Opaque and translucent bricks are
// chosen separately, so that translucent ones can be left to the tint map. Point lights pass their
// own position as skipPoint; the sun and the god rays pass none.
void LoopClient::drawBrickCasters(glm::mat4 const& matrix, float minOpacity, std::optional<glm::vec3> skipPoint,
                                  bool opaque, bool translucent, bool cullNear) {
    data.shaderManager->brickShadowCascade->use();
    graphics::UniformMat(data.brickCascadeMatrixLoc, matrix);
    glUniform1f(data.brickCascadeMinOpacityLoc, minOpacity);
    // Written in both cases because a uniform keeps its last value: after a point light's draw the
    // sun's cascade would otherwise still have the skipping turned on.
    glUniform1i(data.brickCascadeSkipContainingLoc, skipPoint ? 1 : 0);
    if (skipPoint)
        graphics::UniformVec3(data.brickCascadeSkipPointLoc, *skipPoint);
    if (data.brickRenderer)
        data.brickRenderer->renderShadowCascade(matrix, opaque, translucent, false, &own.groupDraws, skipPoint,
                                                cullNear);
}

// Fills a tint map in two steps: first the depth of the translucent bricks with colour masked off,
// then their colours with the depth test off. The target must be bound and cleared to white
// beforehand. It returns with back faces culled and the depth test and depth writes on.
void LoopClient::drawTintCasters(glm::mat4 const& matrix, std::optional<glm::vec3> skipPoint) {
    glCullFace(GL_FRONT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    drawBrickCasters(matrix, 0.0f, skipPoint, false, true, false);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Without the depth test every translucent brick along the ray adds its colour, not just the
    // nearest one.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // GL_MIN keeps the smaller value per channel, so the order of the bricks does not matter and
    // white changes nothing. White, then (1, 0.2, 0.2), then (0.2, 0.2, 1) ends as (0.2, 0.2,
    // 0.2).
    glBlendEquation(GL_MIN);
    data.shaderManager->brickShadowTint->use();
    graphics::UniformMat(data.tintCascadeMatrixLoc, matrix);
    glUniform1f(data.tintMinOpacityLoc, 0.0f);
    glUniform1i(data.tintSkipContainingLoc, skipPoint ? 1 : 0);
    if (skipPoint)
        graphics::UniformVec3(data.tintSkipPointLoc, *skipPoint);
    if (data.brickRenderer)
        data.brickRenderer->renderShadowCascade(matrix, false, true, true, &own.groupDraws, skipPoint, false);
    // The blend equation is global state; left at GL_MIN it would spoil the next pass that blends
    // by adding.
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
}

// Hands the point lights the means to draw their shadows without knowing the client. The callbacks
// hold this, so they must not be called after the client is gone.
LoopClient::PointLightShadowCallbacks LoopClient::pointLightShadowCallbacks() {
    PointLightShadowCallbacks callbacks;
    callbacks.movingCastersNear = [this](glm::vec3 const& position, float range) {
        return movingCastersNear(position, range);
    };
    callbacks.drawDepth = [this](glm::mat4 const& matrix, glm::vec3 const& light, bool tinted) {
        // Models come first because drawModelCasters switches culling off and on again by itself;
        // front-face culling is then set for the bricks alone.
        drawModelCasters(matrix);
        if (data.terrainRenderer)
            data.terrainRenderer->renderDepth(data.shaderManager, matrix);
        glCullFace(GL_FRONT);
        // With tinted set, the translucent bricks stay out of the depth map and are left to
        // drawTint. Without it they go in here with the opaque ones, under the same minimum
        // opacity of 0.5.
        drawBrickCasters(matrix, 0.5f, light, true, !tinted, false);
        glCullFace(GL_BACK);
    };
    callbacks.drawTint = [this](glm::mat4 const& matrix, glm::vec3 const& light) { drawTintCasters(matrix, light); };
    return callbacks;
}

} // namespace qvl::client

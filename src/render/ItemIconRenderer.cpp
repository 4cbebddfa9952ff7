/*
 * Matches each request to the slot with the same index, picks out the slots whose model, angle or
 * readiness differs and redraws just those into their own render targets. The redraw borrows the
 * uniform blocks shared through the shader manager: begin saves and overrides them, drawSlot fills
 * in camera, fog and mesh matrices for each icon, and end restores the saved blocks. drawSlot
 * therefore has to run between begin and end. The slot's model, angle and rendered flag carry the
 * result over to later frames, where getIcon reads it.
 */
#include "render/ItemIconRenderer.h"

#include <algorithm>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "render/ItemIconFraming.h"

namespace qvl::render {

namespace {

// A model that is not loaded yet counts as an empty slot, so its icon is drawn on the first call
// after loading finishes.
bool usable(ItemIconRenderer::Request const& request) { return request.model && request.model->loaded; }

// Far outside every shadow map, so no icon is ever shadowed.
glm::mat4 const outsideShadows = glm::translate(glm::mat4(1.0f), glm::vec3(10000000.0f, 10000000.0f, 0.0f));

} // namespace

ItemIconRenderer::ItemIconRenderer(std::shared_ptr<graphics::TextureManager> givenTextures)
    : textures(std::move(givenTextures)) {}

void ItemIconRenderer::render(std::shared_ptr<graphics::ShaderManager> shaders, std::vector<Request> const& requests,
                              int windowWidth, int windowHeight) {
    // Sized before the shader check so that slot indices match the requests even when nothing can
    // be drawn. A shorter request list drops the slots past its end.
    slots.resize(requests.size());
    if (!shaders)
        return;
    std::vector<size_t> changing;
    for (size_t i = 0; i < requests.size(); i++) {
        Slot const& slot = slots[i];
        Request const& request = requests[i];
        // A usable request is redrawn if the model, the angle or the rendered flag differs. An
        // unusable one counts as a change just once, while the slot still remembers a model.
        // Angles are compared exactly, so the smallest turn causes a redraw.
        bool changed = usable(request) ? !(slot.model == request.model && slot.rendered && slot.angle == request.angle)
                                       : slot.model != nullptr;
        if (changed)
            changing.push_back(i);
    }
    if (changing.empty())
        return;

    begin(shaders);
    for (size_t i : changing)
        drawSlot(shaders, slots[i], requests[i]);
    end(shaders, windowWidth, windowHeight);
}

void ItemIconRenderer::drawSlot(std::shared_ptr<graphics::ShaderManager> const& shaders, Slot& slot,
                                Request const& request) {
    // Cleared first, so that each early return below leaves getIcon giving null rather than the
    // previous picture.
    slot.rendered = false;
    slot.angle = request.angle;
    if (!usable(request)) {
        // The target is kept, so a slot that is filled again later reuses its texture.
        slot.model = nullptr;
        return;
    }
    graphics::Model const& model = *request.model;
    slot.model = &model;

    glm::vec3 low, high;
    if (!model.getDrawnBounds(low, high)) {
        // Nothing drawn to measure: frame the model's own box.
        low = (model.collisionCenter - model.collisionHalfExtents) * model.scale;
        // The box is scaled here because the meshes are drawn with the same scale: centre 0, half
        // extent 1 and scale 2 give -2 to 2.
        high = (model.collisionCenter + model.collisionHalfExtents) * model.scale;
    }
    ItemIconFraming const framing(low, high);

    graphics::CameraUniforms& camera = shaders->cameraUniforms;
    camera.projection = framing.projection();
    camera.view = framing.view();
    camera.rotationView = glm::mat4(glm::mat3(camera.view));
    camera.position = glm::vec3(0.0f, 0.0f, framing.d);
    camera.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    shaders->updateCameraUBO();
    // Fog distances grow with the camera distance to stay far behind the item: at a distance of 3
    // the fog starts at 300.
    shaders->environmentUniforms.fogStart = 100.0f * framing.d;
    shaders->environmentUniforms.fogEnd = 200.0f * framing.d;
    shaders->updateEnvironmentUBO();

    if (!slot.target) {
        graphics::RenderTarget::RenderTargetSettings settings;
        settings.width = settings.height = iconSize;
        settings.channels = 4;
        settings.color = true;
        settings.depth = false;
        settings.depthBuffer = true;
        settings.minFilter = GL_LINEAR;
        settings.magFilter = GL_LINEAR;
        settings.wrapping = GL_CLAMP_TO_EDGE;
        auto target = std::make_shared<graphics::RenderTarget>(settings, textures);
        if (!target->complete) {
            // Forgetting the model makes the next render call see a change and try to create the
            // target again.
            slot.model = nullptr;
            return;
        }
        slot.target = std::move(target);
    }
    slot.target->use();

    graphics::BasicUniforms& basic = shaders->basicUniforms;
    basic.secondMatrix = glm::mat4(1.0f);
    basic.thirdMatrix = glm::mat4(1.0f);
    basic.drawSwitch1 = 1;
    basic.drawSwitch2 = 0;

    glm::mat4 const tilt = glm::rotate(glm::mat4(1.0f), -ItemIconFraming::tilt, glm::vec3(1.0f, 0.0f, 0.0f));
    glm::mat4 const turn = glm::rotate(glm::mat4(1.0f), request.angle, glm::vec3(0.0f, 1.0f, 0.0f));
    // Applied right to left: the box centre moves to the origin, then the item turns about its
    // vertical axis, then it tilts. Bounds of (0,0,0) to (2,4,2) are shifted by (-1,-2,-1).
    // Tilting before turning would make the tilt swing round with the angle.
    glm::mat4 const icon = tilt * turn * glm::translate(glm::mat4(1.0f), -(low + high) * 0.5f);
    glm::mat4 const scaled = glm::scale(glm::mat4(1.0f), model.scale);
    graphics::ModelInstance const* instance = request.instance;
    for (size_t k = 0; k < model.meshes.size(); k++) {
        graphics::Mesh const& mesh = *model.meshes[k];
        if (mesh.hidden)
            continue;
        // An instance with fewer matrices than the model has meshes poses only the first ones; the
        // others fall back to the model's scale. A pose matrix replaces that scale instead of
        // being multiplied by it.
        bool posed = instance && k < instance->meshMatrices.size();
        basic.firstMatrix = icon * (posed ? instance->meshMatrices[k] : scaled);
        shaders->updateBasicUBO();
        // A skinned mesh takes its bones from the instance's row of the skin texture.
        int skinLocation = -1;
        if (posed && mesh.isSkinned()) {
            // The position in the mesh's own instance list is the row. If the instance is not
            // listed, the location stays -1 and no skinned draw is begun.
            auto at = std::find(mesh.instances.begin(), mesh.instances.end(), instance);
            if (at != mesh.instances.end())
                skinLocation = mesh.beginSkinnedDraw(unsigned(at - mesh.instances.begin()));
        }
        model.renderMeshOnce(shaders, int(k));
        mesh.endSkinnedDraw(skinLocation);
    }
    slot.rendered = true;
    slot.draws++;
}

graphics::Texture* ItemIconRenderer::getIcon(int index) const {
    if (index < 0 || size_t(index) >= slots.size())
        return nullptr;
    Slot const& slot = slots[size_t(index)];
    // The rendered flag matters even when a texture exists, since an emptied slot keeps its target
    // with the old picture in it.
    if (!slot.rendered || !slot.target || !slot.target->colorTexture || !slot.target->colorTexture->valid)
        return nullptr;
    return slot.target->colorTexture;
}

void ItemIconRenderer::begin(std::shared_ptr<graphics::ShaderManager> const& shaders) {
    savedEnvironment = shaders->environmentUniforms;
    savedCamera = shaders->cameraUniforms;
    // Only the count of point lights is overridden, so the light entries themselves need no
    // saving.
    savedLightCount = shaders->pointLightUniforms.lightCount;

    graphics::EnvironmentUniforms& environment = shaders->environmentUniforms;
    glm::vec3 const studio = glm::normalize(glm::vec3(1.0f, 2.0f, 1.5f));
    environment.sunDirection = studio;
    environment.lightDirection = studio;
    environment.lightColor = glm::vec3(3.0f);
    environment.frameZero = glm::vec4(0.0f); // the water passes' clip plane
    environment.ambientColor = glm::vec3(0.5f);
    environment.lightFade = 0.0f;
    // An icon is never wet or snowed on.
    environment.rain = 0.0f;
    environment.wetness = 0.0f;
    environment.snow = 0.0f;
    environment.cover = 0.0f;
    // Nor brightened for the night the world may be in.
    environment.exposure = 1.0f;
    shaders->updateEnvironmentUBO();
    shaders->pointLightUniforms.lightCount = 0;
    shaders->updatePointLightUBO();

    graphics::Program* program = shaders->model;
    // The program has to be current before the uniforms below are set, because glUniform calls act
    // on the program in use.
    program->use(true);
    glm::mat4 const matrices[3] = {outsideShadows, outsideShadows, outsideShadows};
    graphics::UniformMatArray("lightSpaceMatricies", program, matrices, 3);
    glUniform1i(program->getUniformLocation("coloredShadows"), 0);
    glUniform1i(program->getUniformLocation("pickingID"), 0);
    graphics::UniformVec4(program->getUniformLocation("editorHighlight"), glm::vec4(0.0f));

    // With blending off, the meshes' colour and alpha are written as they are instead of being
    // mixed with the background. Depth state is set explicitly because earlier passes may have
    // left it different.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}

void ItemIconRenderer::end(std::shared_ptr<graphics::ShaderManager> const& shaders, int windowWidth, int windowHeight) {
    shaders->environmentUniforms = savedEnvironment;
    shaders->updateEnvironmentUBO();
    shaders->cameraUniforms = savedCamera;
    shaders->updateCameraUBO();
    shaders->pointLightUniforms.lightCount = savedLightCount;
    shaders->updatePointLightUBO();
    shaders->basicUniforms.drawSwitch1 = 0;
    shaders->basicUniforms.drawSwitch2 = 0;
    shaders->updateBasicUBO();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The viewport is not part of the framebuffer binding, so it has to be set back to the window
    // size separately.
    glViewport(0, 0, windowWidth, windowHeight);
}

} // namespace qvl::render

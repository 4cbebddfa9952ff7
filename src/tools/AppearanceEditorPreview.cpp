// The appearance editor's preview: the player's own model drawn over the whole screen while the
// editor is open, lit by a fixed studio light and never shadowed.
#include "tools/AppearanceEditor.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <SDL.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

AppearanceEditor::AppearanceEditor(std::shared_ptr<SettingManager> settings,
                                   std::shared_ptr<graphics::TextureManager> textures,
                                   std::vector<std::string> const* faces, std::vector<std::string> const* shirts,
                                   std::vector<std::string> const* hats, std::shared_ptr<CustomDecalStore> store)
    : Window("Appearance Editor"), settings(std::move(settings)), textureManager(std::move(textures)), faceNames(faces),
      shirtNames(shirts), hatNames(hats), customDecals(std::move(store)) {}

// The model's graphics go with it; the client frees them earlier, while its context exists.
AppearanceEditor::~AppearanceEditor() {
    for (auto* icons : {&faceIcons, &shirtIcons})
        for (graphics::Texture* icon : *icons)
            if (icon)
                icon->markForCleanup();
    for (auto& [path, icon] : customIcons)
        if (icon)
            icon->markForCleanup();
    releaseGraphics();
}

void AppearanceEditor::loadModel() {
    LogScope scope("AppearanceEditor::loadModel");
    modelLoaded = true;
    auto model = std::make_unique<graphics::Model>(playerModelPath, textureManager, glm::vec3(0.02f));
    if (!model->loaded || model->meshes.empty()) {
        error(std::string("Couldn't load the player model ") + playerModelPath + " for the appearance editor");
        return;
    }
    playerModel = std::move(model);
    playerInstance = std::make_unique<graphics::ModelInstance>(playerModel.get());
    int const meshCount = static_cast<int>(playerModel->meshes.size());
    faceMesh = playerModel->getFaceMeshIdx();
    headMesh = playerModel->getMeshIdxIgnoringCase("Head");
    shirtMesh = playerModel->getShirtMeshIdx();
    parts.clear();
    for (int mesh = 0; mesh < meshCount; mesh++)
        if (!playerModel->meshes[static_cast<size_t>(mesh)]->hidden)
            parts.push_back(mesh);
    hatColorSlot = meshCount;
    colors.assign(static_cast<size_t>(meshCount) + 1, glm::vec4(0.0f));
    hatModels.clear();
    hatInstances.clear();
    for (size_t index = 0; hatNames && index < hatNames->size(); index++) {
        std::string const& name = (*hatNames)[index];
        auto hatModel =
            std::make_unique<graphics::Model>(std::string(hatFolder) + name, textureManager, glm::vec3(1.0f));
        if (!hatModel->loaded || hatModel->meshes.empty()) {
            error("Couldn't load the hat " + name + " for the appearance editor");
            hatModel.reset();
        }
        auto instance = hatModel ? std::make_unique<graphics::ModelInstance>(hatModel.get()) : nullptr;
        hatModels.push_back(std::move(hatModel));
        hatInstances.push_back(std::move(instance));
    }
}

void AppearanceEditor::releaseGraphics() {
    pickTarget.reset();
    hatInstances.clear();
    hatModels.clear();
    playerInstance.reset();
    playerModel.reset();
}

namespace {

// The tint of a hovered part: white on a dark colour, blue on a light one or none, pulsing once
// a second (`ms` the interface's clock).
glm::vec4 highlightFor(glm::vec4 const& color, double ms) {
    float const pulse =
        0.5f + 0.5f * std::sin(2.0f * glm::pi<float>() * static_cast<float>(std::fmod(ms, 1000.0)) / 1000.0f);
    float const amount = 0.15f + 0.15f * pulse;
    bool const dark = color.a > 0.0f && 0.299f * color.r + 0.587f * color.g + 0.114f * color.b <= 0.7f;
    return dark ? glm::vec4(1.0f, 1.0f, 1.0f, amount) : glm::vec4(0.25f, 0.5f, 1.0f, amount);
}

} // namespace

void AppearanceEditor::renderPreview(std::shared_ptr<graphics::ShaderManager> const& shaders, int width, int height,
                                     float frameTime) {
    prepare();
    // The background (41, 46, 56).
    glClearColor(0.16f, 0.18f, 0.22f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    hoveredPart = -1;
    graphics::Program* program = shaders ? shaders->model : nullptr;
    if (!playerModel || !playerInstance || width <= 0 || height <= 0 || !program || !program->compiled)
        return;
    graphics::Model& model = *playerModel;

    // Frame the model's box from in front, its centre right of the editor window.
    glm::vec3 const centre = model.collisionCenter * model.scale;
    float const halfHeight = model.collisionHalfExtents.y * model.scale.y;
    float const distance = std::max(halfHeight, 0.1f) * 1.45f / std::tan(glm::radians(17.5f)) * zoom;
    glm::vec3 const eye = centre + glm::vec3(0.0f, 0.0f, distance);
    // The model's centre goes to the middle of the free space, in clip coordinates.
    float const freeRight = chatLeft > windowRight ? chatLeft : static_cast<float>(width);
    float const shift = std::clamp((windowRight + freeRight) / static_cast<float>(width) - 1.0f, -0.5f, 0.5f);
    glm::mat4 const projection =
        glm::translate(glm::mat4(1.0f), glm::vec3(shift, 0.0f, 0.0f)) *
        glm::perspective(glm::radians(35.0f), static_cast<float>(width) / static_cast<float>(height), 0.05f * distance,
                         4.0f * distance);
    glm::mat4 const view = glm::lookAt(eye, centre, glm::vec3(0.0f, 1.0f, 0.0f));
    previewViewProjection = projection * view;

    // Turned about its own centre; at yaw 0 it faces the camera.
    playerInstance->setModelTransform(
        glm::translate(glm::mat4(1.0f), centre) * glm::rotate(glm::mat4(1.0f), pitch, glm::vec3(1.0f, 0.0f, 0.0f)) *
        glm::rotate(glm::mat4(1.0f), glm::pi<float>() + yaw, glm::vec3(0.0f, 1.0f, 0.0f)) *
        glm::translate(glm::mat4(1.0f), -centre));
    // The edited colours (alpha 0: the model's own look) and the chosen face and shirt.
    for (size_t mesh = 0; mesh < model.meshes.size() && mesh < colors.size(); mesh++)
        playerInstance->setColor(static_cast<int>(mesh), colors[mesh]);
    auto wear = [&](int mesh, int decal) {
        if (mesh < 0)
            return;
        if (decal >= 0)
            playerInstance->setDecal(mesh, decal);
        else
            playerInstance->removeDecal(static_cast<unsigned>(mesh));
    };
    wear(faceMesh, faceDecal());
    wear(shirtMesh, shirtDecal());
    model.updateAll(frameTime, glm::vec3(0.0f), 0.0f);

    // The hat, when chosen, loaded and its head found.
    graphics::Model* hatModel = nullptr;
    int const hatChoice = hatIndex();
    if (hatChoice >= 0 && static_cast<size_t>(hatChoice) < hatModels.size() &&
        hatModels[static_cast<size_t>(hatChoice)] && hatInstances[static_cast<size_t>(hatChoice)]) {
        graphics::Model& hatShape = *hatModels[static_cast<size_t>(hatChoice)];
        graphics::ModelInstance& hatInstance = *hatInstances[static_cast<size_t>(hatChoice)];
        glm::vec4 const hatColor = static_cast<size_t>(hatColorSlot) < colors.size()
                                       ? colors[static_cast<size_t>(hatColorSlot)]
                                       : glm::vec4(0.0f);
        for (size_t mesh = 0; mesh < hatShape.meshes.size(); mesh++)
            if (!hatShape.meshes[mesh]->hidden && !hatShape.meshes[mesh]->fixedColor)
                hatInstance.setColor(static_cast<int>(mesh), hatColor);
        if (playerInstance->placeAttachment(&hatInstance, hatScale)) {
            hatShape.updateAll(frameTime, glm::vec3(0.0f), 0.0f);
            hatModel = &hatShape;
        }
    }

    graphics::CameraUniforms const savedCamera = shaders->cameraUniforms;
    graphics::EnvironmentUniforms const savedEnvironment = shaders->environmentUniforms;
    int32_t const savedLightCount = shaders->pointLightUniforms.lightCount;
    graphics::SkyUniforms const savedSky = shaders->skyUniforms;

    graphics::CameraUniforms& camera = shaders->cameraUniforms;
    camera.projection = projection;
    camera.view = view;
    camera.rotationView = glm::mat4(glm::mat3(view));
    camera.position = eye;
    camera.direction = glm::normalize(centre - eye);
    shaders->updateCameraUBO();
    graphics::EnvironmentUniforms& environment = shaders->environmentUniforms;
    glm::vec3 const studio = glm::normalize(glm::vec3(2.0f, 4.0f, 3.0f));
    environment.sunDirection = studio;
    environment.lightDirection = studio;
    environment.fogStart = 100.0f * distance;
    environment.fogEnd = 200.0f * distance;
    // The shader scales the sun by 0.06, so a light this strong meets its faces about as the
    // sun does by day; the fill stays well below it, so the faces turned away read darker.
    environment.lightColor = glm::vec3(12.0f);
    environment.frameZero = glm::vec4(0.0f);
    environment.ambientColor = glm::vec3(0.35f);
    environment.lightFade = 0.0f;
    environment.exposure = 1.0f; // a studio light, whatever the time of day in the world
    shaders->updateEnvironmentUBO();
    shaders->pointLightUniforms.lightCount = 0;
    shaders->updatePointLightUBO();
    // The world's skies light nothing here: their even glow would flatten the studio's shading.
    graphics::SkyUniforms& sky = shaders->skyUniforms;
    sky.dayWeight = 0.0f;
    sky.nightWeight = 0.0f;
    shaders->updateSkyUBO();

    program->use(true);
    // Every point lies far off the shadow maps, so the preview is never shadowed.
    glm::mat4 const offMaps = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 10.0f, 0.0f));
    glm::mat4 const matrices[3] = {offMaps, offMaps, offMaps};
    graphics::UniformMatArray("lightSpaceMatricies", program, matrices, 3);
    glUniform1i(program->getUniformLocation("coloredShadows"), 0);
    int32_t const pickingId = program->getUniformLocation("pickingID");
    int32_t const highlight = program->getUniformLocation("editorHighlight");
    glUniform1i(pickingId, 0);
    graphics::UniformVec4(highlight, glm::vec4(0.0f));
    shaders->basicUniforms.drawSwitch1 = 0;
    shaders->basicUniforms.drawSwitch2 = 0;
    shaders->updateBasicUBO();
    glDisable(GL_BLEND);

    if (pickPass)
        pickPart(shaders, projection, width, height, hatModel, pickingId);

    double const ms = owner ? owner->now() : getTicksMS();
    for (int part : parts) {
        bool const lit = hoveredPart >= 0 && hoveredPart != hatColorSlot && sameColor(hoveredPart, part);
        glm::vec4 const color =
            static_cast<size_t>(part) < colors.size() ? colors[static_cast<size_t>(part)] : glm::vec4(0.0f);
        graphics::UniformVec4(highlight, lit ? highlightFor(color, ms) : glm::vec4(0.0f));
        model.renderMesh(shaders, part);
    }
    if (hatModel) {
        glm::vec4 const hatColor = colors[static_cast<size_t>(hatColorSlot)];
        graphics::UniformVec4(highlight, hoveredPart == hatColorSlot ? highlightFor(hatColor, ms) : glm::vec4(0.0f));
        hatModel->render(shaders, true);
    }
    graphics::UniformVec4(highlight, glm::vec4(0.0f));

    shaders->cameraUniforms = savedCamera;
    shaders->updateCameraUBO();
    shaders->environmentUniforms = savedEnvironment;
    shaders->updateEnvironmentUBO();
    shaders->pointLightUniforms.lightCount = savedLightCount;
    shaders->updatePointLightUBO();
    shaders->skyUniforms = savedSky;
    shaders->updateSkyUBO();
}

void AppearanceEditor::pickPart(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const& projection,
                                int width, int height, graphics::Model* hatModel, int32_t pickingId) {
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse)
        return;
    int mouseX = 0, mouseY = 0;
    SDL_GetMouseState(&mouseX, &mouseY);
    if (mouseOverride) {
        mouseX = mouseOverride->x;
        mouseY = mouseOverride->y;
    }
    if (mouseX < 0 || mouseY < 0 || mouseX >= width || mouseY >= height)
        return;
    if (!pickTarget) {
        graphics::RenderTarget::RenderTargetSettings settings;
        settings.width = 1;
        settings.height = 1;
        settings.channels = 3;
        settings.depth = false;
        settings.depthBuffer = false;
        settings.minFilter = GL_NEAREST;
        settings.magFilter = GL_NEAREST;
        settings.wrapping = GL_REPEAT;
        pickTarget = std::make_shared<graphics::RenderTarget>(settings, textureManager);
    }
    // The one pixel under the mouse fills the target.
    float const px = 2.0f * (static_cast<float>(mouseX) + 0.5f) / static_cast<float>(width) - 1.0f;
    float const py = 1.0f - 2.0f * (static_cast<float>(mouseY) + 0.5f) / static_cast<float>(height);
    shaders->cameraUniforms.projection =
        glm::scale(glm::mat4(1.0f), glm::vec3(static_cast<float>(width), static_cast<float>(height), 1.0f)) *
        glm::translate(glm::mat4(1.0f), glm::vec3(-px, -py, 0.0f)) * projection;
    shaders->updateCameraUBO();
    pickTarget->use();
    // The target is read back as one byte, the red one, holding the index plus one. A mesh beyond
    // what it can name is drawn with an id whose red byte is 0: it still hides what lies behind it
    // but reads back as no mesh. The id 0 would not do, as the shader then draws the lit colour,
    // which reads back as some other mesh.
    auto const pickId = [this](int part) { return part < pickableParts ? part + 1 : 256; };
    for (int part : parts) {
        glUniform1i(pickingId, pickId(part));
        playerModel->renderMesh(shaders, part);
    }
    if (hatModel) {
        glUniform1i(pickingId, pickId(hatColorSlot));
        hatModel->render(shaders, true);
    }
    glUniform1i(pickingId, 0);
    unsigned char pixel[3] = {0, 0, 0};
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    int const picked = static_cast<int>(pixel[0]) - 1;
    if (picked == hatColorSlot ? hatModel != nullptr : std::find(parts.begin(), parts.end(), picked) != parts.end())
        hoveredPart = picked;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    shaders->cameraUniforms.projection = projection;
    shaders->updateCameraUBO();
}

} // namespace qvl::tools

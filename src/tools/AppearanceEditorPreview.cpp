// The appearance editor's preview: the player's own model drawn over the whole screen while the
// editor is open, lit by a fixed studio light and never shadowed.
#include "tools/AppearanceEditor.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/Logger.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"

namespace qvl::tools {

AppearanceEditor::AppearanceEditor(std::shared_ptr<SettingManager> settings,
                                   std::shared_ptr<graphics::TextureManager> textures,
                                   std::vector<std::string> const* faces, std::vector<std::string> const* shirts,
                                   std::vector<std::string> const* hats, std::shared_ptr<CustomDecalStore> store)
    : Window("Appearance Editor"), settings(std::move(settings)), textureManager(std::move(textures)),
      faceNames(faces), shirtNames(shirts), hatNames(hats), customDecals(std::move(store)) {}

// The model's graphics go with it; the client frees them earlier, while its context exists.
AppearanceEditor::~AppearanceEditor() = default;

void AppearanceEditor::loadModel() {
    modelLoaded = true;
    auto model = std::make_unique<graphics::Model>(playerModelPath, textureManager, glm::vec3(0.02f));
    if (!model->loaded || model->meshes.empty()) {
        error(std::string("Couldn't load the player model ") + playerModelPath + " for the appearance editor");
        return;
    }
    playerModel = std::move(model);
    playerInstance = std::make_unique<graphics::ModelInstance>(playerModel.get());
}

void AppearanceEditor::releaseGraphics() {
    playerInstance.reset();
    playerModel.reset();
}

void AppearanceEditor::renderPreview(std::shared_ptr<graphics::ShaderManager> const& shaders, int width, int height,
                                     float frameTime) {
    if (!modelLoaded)
        loadModel();
    glClearColor(0.16f, 0.18f, 0.22f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    graphics::Program* program = shaders ? shaders->model : nullptr;
    if (!playerModel || !playerInstance || width <= 0 || height <= 0 || !program || !program->compiled)
        return;
    graphics::Model& model = *playerModel;

    // Frame the model's box from in front, its centre right of the editor window.
    glm::vec3 const centre = model.collisionCenter * model.scale;
    float const halfHeight = model.collisionHalfExtents.y * model.scale.y;
    float const distance = std::max(halfHeight, 0.1f) * 1.45f / std::tan(glm::radians(17.5f)) * zoom;
    glm::vec3 const eye = centre + glm::vec3(0.0f, 0.0f, distance);
    float const right = std::clamp(windowRight / static_cast<float>(width), 0.0f, 0.5f);
    glm::mat4 const projection =
        glm::translate(glm::mat4(1.0f), glm::vec3(right, 0.0f, 0.0f)) *
        glm::perspective(glm::radians(35.0f), static_cast<float>(width) / static_cast<float>(height),
                         0.05f * distance, 4.0f * distance);
    glm::mat4 const view = glm::lookAt(eye, centre, glm::vec3(0.0f, 1.0f, 0.0f));

    // Turned about its own centre; at yaw 0 it faces the camera.
    playerInstance->setModelTransform(glm::translate(glm::mat4(1.0f), centre) *
                                      glm::rotate(glm::mat4(1.0f), pitch, glm::vec3(1.0f, 0.0f, 0.0f)) *
                                      glm::rotate(glm::mat4(1.0f), glm::pi<float>() + yaw, glm::vec3(0.0f, 1.0f, 0.0f)) *
                                      glm::translate(glm::mat4(1.0f), -centre));
    model.updateAll(frameTime, glm::vec3(0.0f), 0.0f);

    graphics::CameraUniforms const savedCamera = shaders->cameraUniforms;
    graphics::EnvironmentUniforms const savedEnvironment = shaders->environmentUniforms;
    int32_t const savedLightCount = shaders->pointLightUniforms.lightCount;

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
    environment.lightColor = glm::vec3(3.0f);
    environment.frameZero = glm::vec4(0.0f);
    environment.ambientColor = glm::vec3(0.5f);
    environment.lightFade = 0.0f;
    shaders->updateEnvironmentUBO();
    shaders->pointLightUniforms.lightCount = 0;
    shaders->updatePointLightUBO();

    program->use(true);
    // Every point lies far off the shadow maps, so the preview is never shadowed.
    glm::mat4 const offMaps = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 10.0f, 0.0f));
    glm::mat4 const matrices[3] = {offMaps, offMaps, offMaps};
    graphics::UniformMatArray("lightSpaceMatricies", program, matrices, 3);
    glUniform1i(program->getUniformLocation("coloredShadows"), 0);
    glUniform1i(program->getUniformLocation("pickingID"), 0);
    graphics::UniformVec4(program->getUniformLocation("editorHighlight"), glm::vec4(0.0f));
    shaders->basicUniforms.drawSwitch1 = 0;
    shaders->basicUniforms.drawSwitch2 = 0;
    shaders->updateBasicUBO();
    glDisable(GL_BLEND);

    for (size_t mesh = 0; mesh < model.meshes.size(); mesh++)
        if (!model.meshes[mesh]->hidden)
            model.renderMesh(shaders, static_cast<int>(mesh));

    shaders->cameraUniforms = savedCamera;
    shaders->updateCameraUBO();
    shaders->environmentUniforms = savedEnvironment;
    shaders->updateEnvironmentUBO();
    shaders->pointLightUniforms.lightCount = savedLightCount;
    shaders->updatePointLightUBO();
}

} // namespace qvl::tools

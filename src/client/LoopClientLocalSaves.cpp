// Saving the bricks this client can see, with a picture of them drawn from above.
#include <algorithm>
#include <array>
#include <cfloat>
#include <ctime>
#include <filesystem>
#include <memory>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <stb_image_write.h>

#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "core/Logger.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/Material.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "render/InstancedBrickRenderer.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "saves/TopDownPicture.h"
#include "ui/BrickSaveMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {

namespace {

constexpr int pictureSide = 256;
// Looking down at about 51.7 degrees; the sun shines from a fixed direction above, so the picture
// looks the same whatever the time of day.
constexpr glm::vec3 viewDirection{0.35300905f, -0.78446454f, 0.50990194f};
constexpr glm::vec3 sunDirection{0.2638797f, 0.8795990f, 0.3958195f};
// A translation that puts every point far outside every sun shadow map.
constexpr float outsideShadows = 10000000.0f;

// The flat ground's six vertices, made for one picture; its vertex buffers go with it.
class GroundQuad {
public:
    GroundQuad() : vao(graphics::createQuadVAO()) {}
    ~GroundQuad() {
        glBindVertexArray(vao);
        std::vector<GLuint> buffers;
        for (GLuint attribute = 0; attribute < 5; attribute++) {
            GLint buffer = 0;
            glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
            if (buffer > 0)
                buffers.push_back(static_cast<GLuint>(buffer));
        }
        glBindVertexArray(0);
        glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        glDeleteVertexArrays(1, &vao);
    }
    GroundQuad(GroundQuad const&) = delete;
    GroundQuad& operator=(GroundQuad const&) = delete;

    GLuint vao;
};

glm::vec3 toVector(Simulation::Colour const& colour) { return {colour[0], colour[1], colour[2]}; }

// Sets the three sun cascade matrices of `program` so that nothing is in shadow.
void keepShadowsOut(graphics::Program const* program) {
    program->use();
    glm::mat4 outside = glm::translate(glm::mat4(1.0f), glm::vec3(outsideShadows, outsideShadows, 0.0f));
    std::array<glm::mat4, 3> matrices{outside, outside, outside};
    glUniformMatrix4fv(program->getUniformLocation("lightSpaceMatricies"), 3, GL_FALSE, &matrices[0][0][0]);
    glUniform1i(program->getUniformLocation("coloredShadows"), 0);
}

// Where the picture looks from: a square orthographic view down `viewDirection` that fits the
// build's box, and the box's radius, which the fog keeps clear of.
struct PictureView {
    glm::vec3 eye{0.0f};
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    float radius = 0.0f;
};

PictureView pictureViewOf(bricks::BrickHolder const& holder) {
    // The build's box in world units.
    glm::vec3 low(FLT_MAX), high(-FLT_MAX);
    for (auto const& brick : holder.getBricks()) {
        glm::vec3 from(float(brick->x), bricks::plateHeight * float(brick->y), float(brick->z));
        glm::vec3 to(float(brick->x + brick->xExtent()), bricks::plateHeight * float(brick->y + brick->height),
                     float(brick->z + brick->zExtent()));
        low = glm::min(low, from);
        high = glm::max(high, to);
    }
    PictureView picture;
    glm::vec3 centre = (low + high) * 0.5f;
    picture.radius = glm::length(high - low) * 0.5f + 1.0f;
    float distance = 2.0f * picture.radius + 50.0f;
    picture.eye = centre - distance * viewDirection;
    picture.view = glm::lookAt(picture.eye, centre, glm::vec3(0.0f, 1.0f, 0.0f));

    // A square orthographic view that fits the box's projection.
    glm::vec3 viewLow(FLT_MAX), viewHigh(-FLT_MAX);
    for (int corner = 0; corner < 8; corner++) {
        glm::vec3 point((corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y, (corner & 4) ? high.z : low.z);
        glm::vec3 seen(picture.view * glm::vec4(point, 1.0f));
        viewLow = glm::min(viewLow, seen);
        viewHigh = glm::max(viewHigh, seen);
    }
    float half = 1.08f * 0.5f * std::max(viewHigh.x - viewLow.x, viewHigh.y - viewLow.y);
    float middleX = (viewLow.x + viewHigh.x) * 0.5f;
    float middleY = (viewLow.y + viewHigh.y) * 0.5f;
    float nearPlane = std::max(0.1f, -viewHigh.z - 10.0f);
    float farPlane = 4.0f * half - viewLow.z + 400.0f;
    picture.projection =
        glm::ortho(middleX - half, middleX + half, middleY - half, middleY + half, nearPlane, farPlane);
    return picture;
}

// The picture's colour target, cleared to the fog colour of `day`.
graphics::RenderTarget::RenderTargetSettings pictureTargetSettings(Simulation::DayPhase const& day) {
    graphics::RenderTarget::RenderTargetSettings targetSettings;
    targetSettings.width = pictureSide;
    targetSettings.height = pictureSide;
    targetSettings.channels = 3;
    targetSettings.layers = 1;
    targetSettings.color = true;
    targetSettings.depth = false;
    targetSettings.depthBuffer = true;
    targetSettings.minFilter = GL_LINEAR;
    targetSettings.magFilter = GL_LINEAR;
    targetSettings.wrapping = GL_REPEAT;
    for (int i = 0; i < 3; i++)
        targetSettings.clearColor[i] = day.fog[size_t(i)];
    targetSettings.clearColor[3] = 1.0f;
    return targetSettings;
}

// The picture's RGB rows as read from OpenGL (bottom row first), as a JPEG; empty when it could
// not be written.
std::string pictureJpeg(std::vector<unsigned char> const& pixels) {
    // OpenGL's first row is the bottom one, the JPEG's the top one.
    size_t const row = size_t(pictureSide) * 3;
    std::vector<unsigned char> flipped(pixels.size());
    for (size_t y = 0; y < size_t(pictureSide); y++)
        std::copy_n(pixels.begin() + long((size_t(pictureSide) - 1 - y) * row), row, flipped.begin() + long(y * row));
    std::string jpeg;
    if (!stbi_write_jpg_to_func(saves::appendJpegBytes, &jpeg, pictureSide, pictureSide, 3, flipped.data(), 85)) {
        error("Couldn't write the picture as a JPEG");
        return {};
    }
    return jpeg;
}

} // namespace

void LoopClient::saveBricksLocally(std::string const& path) {
    LogScope scope("LoopClient::saveBricksLocally");
    if (!simulation.bricks || simulation.bricks->size() == 0) {
        data.userInterface->addCenterPrint("There are no bricks to save.", 3000, 1.0f, 0.4f, 0.4f);
        return;
    }
    saves::QvlSaveInfo info;
    info.name = joinFlow.playerName;
    info.time = static_cast<uint64_t>(std::time(nullptr));
    info.picture = renderSavePreview();

    std::error_code ignored;
    std::filesystem::create_directories("Saves", ignored);
    // Owners are left out: the client does not know who built what. The save is written beside
    // the old one and renamed over it, so a full disk never costs the player's previous save.
    bool written = saves::saveQvlBuild(*simulation.bricks, &data.brickTypes, &data.printTypes, path, true, &info);
    // Listed before the centre print goes up: reading the saves' pictures takes a moment.
    if (data.brickSaveMenu)
        data.brickSaveMenu->refresh();
    if (written) {
        std::string count = std::to_string(simulation.bricks->size());
        qvl::info("Saved " + count + " bricks to " + path + " from what we can see of them");
        data.userInterface->addCenterPrint("Saved " + count + " bricks to " + path, 4000, 1.0f, 1.0f, 1.0f);
    } else {
        error("Couldn't write " + path);
        data.userInterface->addCenterPrint("Couldn't write " + path, 4000, 1.0f, 0.4f, 0.4f);
    }
}

std::string LoopClient::renderSavePreview() {
    LogScope scope("LoopClient::renderSavePreview");
    if (!simulation.bricks || simulation.bricks->size() == 0 || !data.shaderManager || !data.brickRenderer)
        return {};
    graphics::ShaderManager& shaders = *data.shaderManager;

    PictureView const picture = pictureViewOf(*simulation.bricks);

    Simulation::DayPhase const& day = simulation.dayPhases[2];
    auto target = std::make_unique<graphics::RenderTarget>(pictureTargetSettings(day), data.textureManager);
    if (!target->complete) {
        error("Couldn't make a render target for the picture");
        return {};
    }

    // Everything the picture changes, to be put back: the next frame must draw as before.
    graphics::EnvironmentUniforms const keptEnvironment = shaders.environmentUniforms;
    graphics::CameraUniforms const keptCamera = shaders.cameraUniforms;
    graphics::BasicUniforms const keptBasic = shaders.basicUniforms;
    int32_t const keptLightCount = shaders.pointLightUniforms.lightCount;
    float const keptDrawDistance = data.brickRenderer->drawDistance;
    GLint keptViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, keptViewport);
    GLint keptFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &keptFramebuffer);

    // The day's colours, no fog over the build, no clip plane, no weather.
    graphics::EnvironmentUniforms& environment = shaders.environmentUniforms;
    float fog = std::max(4.0f * picture.radius, 600.0f);
    environment.sunDirection = sunDirection;
    environment.lightDirection = sunDirection;
    environment.fogStart = fog;
    environment.fogEnd = fog;
    environment.lightColor = toVector(day.sun);
    environment.skyColor = toVector(day.sky);
    environment.horizonColor = toVector(day.fog);
    environment.frameZero = glm::vec4(0.0f);
    environment.ambientColor = toVector(day.ambient);
    environment.lightFade = 0.0f;
    environment.rain = 0.0f;
    environment.wetness = 0.0f;
    environment.snow = 0.0f;
    environment.cover = 0.0f;
    environment.exposure = 1.0f; // drawn by day, whatever the eyes are adapted to
    shaders.updateEnvironmentUBO();
    shaders.pointLightUniforms.lightCount = 0;
    shaders.updatePointLightUBO();

    graphics::CameraUniforms& camera = shaders.cameraUniforms;
    camera.projection = picture.projection;
    camera.view = picture.view;
    camera.rotationView = glm::mat4(glm::mat3(picture.view));
    camera.position = picture.eye;
    camera.direction = viewDirection;
    shaders.updateCameraUBO();
    data.brickRenderer->drawDistance = 0.0f;

    target->use();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    keepShadowsOut(shaders.model);
    keepShadowsOut(shaders.brick);

    graphics::BasicUniforms& basic = shaders.basicUniforms;
    basic.firstMatrix = basic.secondMatrix = basic.thirdMatrix = glm::mat4(1.0f);
    basic.drawSwitch1 = 1;
    basic.drawSwitch2 = 1;
    shaders.updateBasicUBO();

    if (data.grassMaterial && data.grassMaterial->valid) {
        GroundQuad ground;
        shaders.model->use();
        data.grassMaterial->use(data.shaderManager);
        glBindVertexArray(ground.vao);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
    }
    shaders.brick->use();
    data.brickRenderer->render(data.shaderManager, false);
    data.brickRenderer->render(data.shaderManager, true);

    std::vector<unsigned char> pixels(size_t(pictureSide) * pictureSide * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target->framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pictureSide, pictureSide, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    data.brickRenderer->drawDistance = keptDrawDistance;
    shaders.environmentUniforms = keptEnvironment;
    shaders.updateEnvironmentUBO();
    shaders.cameraUniforms = keptCamera;
    shaders.updateCameraUBO();
    shaders.pointLightUniforms.lightCount = keptLightCount;
    shaders.updatePointLightUBO();
    shaders.basicUniforms = keptBasic;
    shaders.updateBasicUBO();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(keptFramebuffer));
    glViewport(keptViewport[0], keptViewport[1], keptViewport[2], keptViewport[3]);
    target.reset();

    std::string jpeg = pictureJpeg(pixels);
    if (jpeg.empty())
        return {};
    qvl::info("Drew a " + std::to_string(jpeg.size()) + " byte picture of " +
              std::to_string(simulation.bricks->size()) + " bricks for a save");
    return jpeg;
}

} // namespace qvl::client

/*
 * Draws a physically based sky on the GPU and reads its light back. The first render makes the
 * fixed tables and noise volumes; each render then draws the sky view table, marches the clouds
 * into a small target, blends them with the accumulated layer and advances a cube of sky and
 * clouds by one of 13 steps. The last step projects the cube into 12 texels, which readIrradiance
 * copies into the inherited state once the GPU is done. Passes share one vertex array and rely on
 * the texture units that bind sets up.
 */
#include "render/SimulatedSky.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <GL/glew.h>
#include <SDL2/SDL_timer.h>
#include <glm/gtc/type_ptr.hpp>

#include "core/Logger.h"
#include "graphics/FullScreenPassState.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "render/GpuProfiler.h"
#include "render/Skybox.h"

namespace qvl::render {

namespace {

constexpr int transmittanceSize[2] = {256, 64};
constexpr int multiScatterSize = 32;
constexpr int skyViewSize[2] = {192, 108};
constexpr int noiseSize = 128;
constexpr int detailSize = 32;

// A 2D texture with float RGBA storage, linear filtering and one wrap mode.
uint32_t makeTexture2D(int width, int height, GLenum internalFormat, GLenum wrap) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    // Only level 0 is allocated, so the filter must not use mipmaps; GL's default minifying filter
    // does and would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Allocates level 0 of a repeating 3D volume with undefined contents. makeTables draws it layer by
// layer and then generates the mipmaps that the minifying filter needs, so it is not usable before
// that.
uint32_t makeNoise(int size) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, size, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, axis, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_3D, 0);
    return texture;
}

// A float RGBA cube map with `levels` levels below `size` (down to size >> (levels - 1)).
uint32_t makeCube(int size, int levels) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    for (int level = 0; level < levels; level++)
        for (int f = 0; f < 6; f++)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), level, GL_RGBA16F,
                         std::max(1, size >> level), std::max(1, size >> level), 0, GL_RGBA, GL_FLOAT, nullptr);
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, axis, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    // Size 128 with 6 levels ends at 128 >> 5 = 4 texels. A chain that stops short of 1 texel is
    // complete only with the maximum level capped here.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return texture;
}

// Leaves `unit` active. Code that then creates or edits a texture has to go back to unit 0 first,
// or it would replace what this unit holds.
void bindTexture(graphics::TextureLocations unit, GLenum kind, uint32_t texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(kind, texture);
}

// This and the setters below write to the program in use, whichever one is passed, so `program`
// must be current. GL ignores a location of -1.
void setInt(graphics::Program const* program, char const* name, int value) {
    glUniform1i(program->getUniformLocation(name), value);
}
void setFloat(graphics::Program const* program, char const* name, float value) {
    glUniform1f(program->getUniformLocation(name), value);
}
void setVec2(graphics::Program const* program, char const* name, glm::vec2 const& value) {
    glUniform2f(program->getUniformLocation(name), value.x, value.y);
}
void setVec3(graphics::Program const* program, char const* name, glm::vec3 const& value) {
    glUniform3f(program->getUniformLocation(name), value.x, value.y, value.z);
}

} // namespace

// The cloud targets are not made here: cloudSize starts at 0 by 0, so the first render finds a
// different size and makes them.
SimulatedSky::SimulatedSky(std::shared_ptr<graphics::ShaderManager> shaderManager) : shaders(std::move(shaderManager)) {
    glGenVertexArrays(1, &vertexArray);
    glGenFramebuffers(1, &framebuffer);
    glGenFramebuffers(1, &blitFramebuffer);
    transmittanceLut = makeTexture2D(transmittanceSize[0], transmittanceSize[1], GL_RGBA16F, GL_CLAMP_TO_EDGE);
    multiScatterLut = makeTexture2D(multiScatterSize, multiScatterSize, GL_RGBA16F, GL_CLAMP_TO_EDGE);
    skyViewLut = makeTexture2D(skyViewSize[0], skyViewSize[1], GL_RGBA16F, GL_CLAMP_TO_EDGE);
    cubeCloudTarget = makeTexture2D(cubeCloudSize, cubeCloudSize, GL_RGBA16F, GL_CLAMP_TO_EDGE);
    readbackTexture = makeTexture2D(readbackTexels, 1, GL_RGBA32F, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, readbackTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    cloudNoise = makeNoise(noiseSize);
    cloudDetail = makeNoise(detailSize);
    captureCube = makeCube(cubeSize, 8);
    reflectionCube = makeCube(cubeSize, 6);
    glGenBuffers(1, &readbackBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffer);
    // Four floats a texel, 12 * 16 = 192 bytes, the same range that readIrradiance maps.
    glBufferData(GL_PIXEL_PACK_BUFFER, readbackTexels * 16, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

SimulatedSky::~SimulatedSky() {
    if (readbackFence)
        glDeleteSync(static_cast<GLsync>(readbackFence));
    uint32_t textures[] = {transmittanceLut, multiScatterLut, skyViewLut,      cloudNoise,
                           cloudDetail,      cloudTarget,     cloudHistory[0], cloudHistory[1],
                           cubeCloudTarget,  captureCube,     reflectionCube,  readbackTexture};
    for (uint32_t texture : textures)
        if (texture)
            glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &readbackBuffer);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteFramebuffers(1, &blitFramebuffer);
    glDeleteVertexArrays(1, &vertexArray);
}

void SimulatedSky::bind() const {
    bindTexture(graphics::TransmittanceLut, GL_TEXTURE_2D, transmittanceLut);
    bindTexture(graphics::MultiScatterLut, GL_TEXTURE_2D, multiScatterLut);
    bindTexture(graphics::SkyViewLut, GL_TEXTURE_2D, skyViewLut);
    // The accumulated layer written last, not the raw cloudTarget. resolveClouds moves
    // historyIndex and puts the raw layer on this unit, so render binds again at its end.
    bindTexture(graphics::CloudTarget, GL_TEXTURE_2D, cloudHistory[historyIndex]);
    bindTexture(graphics::CloudNoise, GL_TEXTURE_3D, cloudNoise);
    bindTexture(graphics::CloudDetail, GL_TEXTURE_3D, cloudDetail);
    glActiveTexture(GL_TEXTURE0);
}

// Covers `texture` with one triangle, using the current program and vertex array. No vertex
// attributes are set up, so the vertex shader has to supply the corners. The framebuffer stays
// bound with `texture` attached, which the last cube step needs for its second draw and its read.
void SimulatedSky::drawInto(uint32_t texture, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, width, height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void SimulatedSky::remakeCloudTextures(glm::ivec2 size) {
    for (uint32_t* texture : {&cloudTarget, &cloudHistory[0], &cloudHistory[1]}) {
        if (*texture)
            glDeleteTextures(1, texture);
        *texture = makeTexture2D(size.x, size.y, GL_RGBA16F, GL_CLAMP_TO_EDGE);
    }
    // The new textures hold undefined texels, so the next resolve must be told not to blend them
    // in.
    haveHistory = false;
    cloudSize = size;
}

void SimulatedSky::beginZone(char const* name) {
    if (profiler)
        profiler->begin(name);
}

void SimulatedSky::endZone() {
    if (profiler)
        profiler->end();
}

void SimulatedSky::render(glm::ivec2 const& windowSize) {
    graphics::FullScreenPassState passState;
    glBindVertexArray(vertexArray);
    bind();
    // makeTables changes bindings and the active unit, hence the second bind.
    if (!tablesMade) {
        makeTables();
        bind();
    }

    beginZone("Sky view");
    graphics::Program* lut = shaders->skyLut;
    lut->use();
    setInt(lut, "lutPass", 2);
    setFloat(lut, "viewHeight", viewHeight);
    setVec3(lut, "sunDirection", sunDirection);
    setFloat(lut, "mieScale", mieScale);
    drawInto(skyViewLut, skyViewSize[0], skyViewSize[1]);
    endZone();

    // With a divisor of 3, a 1920 by 1080 window gives 640 by 360; a window of size 0 still gets 1
    // by 1. A new divisor from setQuality remakes the textures just as a resize does.
    glm::ivec2 size(std::max(1, windowSize.x / cloudDivisor), std::max(1, windowSize.y / cloudDivisor));
    if (size != cloudSize)
        remakeCloudTextures(size);

    frameCount++;
    beginZone("Clouds");
    renderClouds(cloudTarget, cloudSize.x, cloudSize.y, 0);
    endZone();
    beginZone("Cloud resolve");
    resolveClouds();
    endZone();
    // Polled before the cube step, because the last step discards a fence that is still pending,
    // and its result with it.
    readIrradiance(false);

    if (cubeReady) {
        beginZone("Cube step");
        renderCubeStep(cubeStep);
        endZone();
        cubeStep = (cubeStep + 1) % cubeSteps;
    } else {
        // The first frame runs all 13 steps at once so that the cube is filled before the scene
        // uses it, then waits for the light values. If the wait times out the fence is kept and
        // later frames poll it.
        for (int step = 0; step < cubeSteps; step++)
            renderCubeStep(step);
        readIrradiance(true);
        cubeReady = true;
    }

    // Uniforms keep their values between draws, and a cube step leaves its face number and the
    // cube's size behind. This restores the values for the window's own sky pass.
    graphics::Program* sky = shaders->sky;
    sky->use();
    setInt(sky, "cubeFace", 0);
    setInt(sky, "simulatedPass", 0);
    setVec2(sky, "targetSize", glm::vec2(windowSize));
    setInt(sky, "cloudsOn", 1);
    graphics::Program* clouds = shaders->skyClouds;
    clouds->use();
    setInt(clouds, "cubeFace", 0);

    bind();
    glBindVertexArray(0);
}

void SimulatedSky::makeTables() {
    LogScope scope("SimulatedSky::makeTables");
    uint32_t start = SDL_GetTicks();
    graphics::Program* lut = shaders->skyLut;
    lut->use();
    // The tables are made once for a mieScale of 1 and do not follow the weather; the sky view
    // pass sets the current value in the same program.
    setFloat(lut, "mieScale", 1.0f);
    setInt(lut, "lutPass", 0);
    drawInto(transmittanceLut, transmittanceSize[0], transmittanceSize[1]);
    // Pass 0 is finished and on its unit before pass 1 is drawn; pass 2, the sky view, follows in
    // render.
    bindTexture(graphics::TransmittanceLut, GL_TEXTURE_2D, transmittanceLut);
    setInt(lut, "lutPass", 1);
    drawInto(multiScatterLut, multiScatterSize, multiScatterSize);
    bindTexture(graphics::MultiScatterLut, GL_TEXTURE_2D, multiScatterLut);

    graphics::Program* noise = shaders->cloudNoise;
    noise->use();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    struct Volume {
        uint32_t texture;
        int kind;
        int size;
    } const volumes[] = {{cloudNoise, 0, noiseSize}, {cloudDetail, 1, detailSize}};
    for (Volume const& volume : volumes) {
        setInt(noise, "noiseKind", volume.kind);
        setFloat(noise, "size", static_cast<float>(volume.size));
        glViewport(0, 0, volume.size, volume.size);
        for (int layer = 0; layer < volume.size; layer++) {
            glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, volume.texture, 0, layer);
            setInt(noise, "layer", layer);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, volume.texture);
        // Has to come after the last layer, since the smaller levels are derived from level 0.
        glGenerateMipmap(GL_TEXTURE_3D);
        glBindTexture(GL_TEXTURE_3D, 0);
    }
    tablesMade = true;
    // Waits for the GPU so that the logged time covers the drawing itself and not just the issuing
    // of commands.
    glFinish();
    info("Made the simulated sky's tables and cloud noise in " + std::to_string(SDL_GetTicks() - start) + " ms");
}

// Marches the clouds for the screen when cubeFace is 0, or for cube face 1 to 6. Only the screen's
// layer is accumulated over frames, so only it gets a changing frame index; faces take 24 steps
// whatever the quality.
void SimulatedSky::renderClouds(uint32_t target, int width, int height, int cubeFace) {
    graphics::Program* clouds = shaders->skyClouds;
    clouds->use();
    bool screen = cubeFace == 0;
    setInt(clouds, "cubeFace", cubeFace);
    setInt(clouds, "cloudSteps", screen ? cloudSteps : 24);
    setInt(clouds, "frameIndex", screen ? static_cast<int>(frameCount) : 0);
    // A cube face is kept until its next turn 13 frames later, so a flash drawn into it would
    // outlast the lightning and spread to the reflections and irradiance.
    setVec3(clouds, "lightningLight", screen ? lightningLight : glm::vec3(0.0f));
    drawInto(target, width, height);
}

// Blends the new clouds with the accumulated ones. The two history textures take turns, as one
// cannot be sampled and drawn into in the same pass: with historyIndex 0, texture 0 is read,
// texture 1 is written, and the index then names texture 1.
void SimulatedSky::resolveClouds() {
    glm::mat4 viewProjection = shaders->cameraUniforms.projection * shaders->cameraUniforms.rotationView;
    bindTexture(graphics::CloudTarget, GL_TEXTURE_2D, cloudTarget);
    bindTexture(graphics::CloudHistory, GL_TEXTURE_2D, cloudHistory[historyIndex]);
    historyIndex = 1 - historyIndex;
    graphics::Program* resolve = shaders->cloudResolve;
    resolve->use();
    setInt(resolve, "cubeFace", 0);
    graphics::UniformMat(resolve->getUniformLocation("previousViewProjection"), previousViewProjection);
    setInt(resolve, "haveHistory", haveHistory ? 1 : 0);
    setFloat(resolve, "historyWeight", 0.9f);
    drawInto(cloudHistory[historyIndex], cloudSize.x, cloudSize.y);
    // The texture just read is the target of the next resolve, so it is taken off its unit.
    bindTexture(graphics::CloudHistory, GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    haveHistory = true;
    previousViewProjection = viewProjection;
}

// Steps 0 to 5 draw the faces of captureCube, 6 copies them to reflectionCube and makes mipmaps, 7
// to 11 prefilter levels 1 to 5, and 12 starts the read-back. They must run in order, as later
// steps read what earlier ones drew.
void SimulatedSky::renderCubeStep(int step) {
    cubeStepsRun++;
    if (step < 6) {
        renderClouds(cubeCloudTarget, cubeCloudSize, cubeCloudSize, step + 1);
        // The face's own cloud layer replaces the screen's on this unit for one draw; the screen's
        // is put back afterwards.
        bindTexture(graphics::CloudTarget, GL_TEXTURE_2D, cubeCloudTarget);
        graphics::Program* sky = shaders->sky;
        sky->use();
        setInt(sky, "cubeFace", step + 1);
        setInt(sky, "simulatedPass", 1);
        setVec2(sky, "targetSize", glm::vec2(cubeSize));
        setVec3(sky, "groundRadiance", groundRadiance);
        setFloat(sky, "groundDepth", groundDepth);
        setVec3(sky, "horizonRadiance", horizonRadiance);
        setInt(sky, "cloudsOn", 1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(step), captureCube, 0);
        glViewport(0, 0, cubeSize, cubeSize);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        bindTexture(graphics::CloudTarget, GL_TEXTURE_2D, cloudHistory[historyIndex]);
        glActiveTexture(GL_TEXTURE0);
    } else if (step == 6) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blitFramebuffer);
        // Copying the six faces together keeps a half-refreshed set out of level 0 of the
        // reflections; the smaller levels follow in the next five steps.
        for (int f = 0; f < 6; f++) {
            GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, captureCube, 0);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, reflectionCube, 0);
            glBlitFramebuffer(0, 0, cubeSize, cubeSize, 0, 0, cubeSize, cubeSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, captureCube);
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    } else if (step < 12) {
        Skybox::prefilter(shaders, captureCube, reflectionCube, cubeSize, Skybox::reflectionLevels, step - 6);
        // In the first frame step 12 follows without binding a vertex array, so this one has to be
        // current again.
        glBindVertexArray(vertexArray);
    } else {
        bindTexture(graphics::SkyNight, GL_TEXTURE_CUBE_MAP, captureCube);
        graphics::Program* project = shaders->skyIrradiance;
        project->use();
        setInt(project, "source", graphics::SkyNight);
        // Level 3 of the 128-texel cube is 128 >> 3 = 16 texels wide, so these two values and
        // cubeSize must change together.
        setInt(project, "level", 3);
        setFloat(project, "levelSize", 16.0f);
        drawInto(readbackTexture, readbackTexels, 1);
        graphics::Program* clouds = shaders->skyClouds;
        clouds->use();
        setInt(clouds, "cubeFace", 0);
        setInt(clouds, "cloudSteps", cloudSteps);
        setInt(clouds, "towardLight", 1);
        setVec3(clouds, "lightningLight", glm::vec3(0.0f));
        // The one-pixel viewport limits this draw to texel 11 and leaves texels 0 to 10 of the
        // projection intact.
        glViewport(readbackTexels - 1, 0, 1, 1);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // renderClouds does not set this uniform, so without the reset the next cloud pass would
        // still run in this mode.
        setInt(clouds, "towardLight", 0);
        if (readbackFence)
            glDeleteSync(static_cast<GLsync>(readbackFence));
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffer);
        // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the copy
        // is queued instead of stalling for the pixels.
        glReadPixels(0, 0, readbackTexels, 1, GL_RGBA, GL_FLOAT, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        readbackFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

void SimulatedSky::readIrradiance(bool wait) {
    if (!readbackFence)
        return;
    // A timeout of 0 only polls; the other is one second in nanoseconds. The flush bit gets the
    // fence to the GPU, without which it might not signal.
    GLenum state = glClientWaitSync(static_cast<GLsync>(readbackFence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                    wait ? GLuint64(1000000000) : GLuint64(0));
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
        return;
    glDeleteSync(static_cast<GLsync>(readbackFence));
    readbackFence = nullptr;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffer);
    void const* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, readbackTexels * 16, GL_MAP_READ_BIT);
    if (mapped) {
        float texels[readbackTexels * 4];
        std::memcpy(texels, mapped, sizeof texels);
        // Four floats a texel: texels 0 to 8 are the irradiance terms, texel 9 starts at float 36,
        // texel 10 at 40, and float 47 is the alpha of texel 11, from the towardLight draw.
        for (size_t k = 0; k < 9; k++)
            irradiance[k] = glm::vec3(texels[k * 4], texels[k * 4 + 1], texels[k * 4 + 2]);
        horizonRadiance = glm::vec3(texels[36], texels[37], texels[38]);
        skyRadiance = glm::vec3(texels[40], texels[41], texels[42]);
        // simulate eases sunVisibility towards this target, so a single NaN would stay in it for
        // good; the old target is kept instead.
        if (std::isfinite(texels[47]))
            sunVisibilityTarget = std::clamp(texels[47], 0.0f, 1.0f);
        irradianceValid = true;
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

} // namespace qvl::render

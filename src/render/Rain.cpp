/*
 * Eases rain and snow towards the server's targets, derives wetness, cover and lightning from
 * them, and draws drops, splashes and flakes as instanced shapes. `update` comes first in a frame,
 * since it creates the depth map without which `isActive` stays false, and it marks the map dirty
 * when its centre jumps. `mapNeedsDrawing` then consumes that mark and tells the caller to draw
 * the world through `useMap`. `passUniforms` and the two draw methods read the same amounts and
 * show nothing while inactive.
 */
#include "render/Rain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <GL/glew.h>

#include "core/Logger.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureLocations.h"

namespace qvl::render {

namespace {

constexpr uint32_t modulus = 2147483647u; // 2^31 - 1
constexpr float mapRedrawMS = 100.0f;

// A value from the server (or a frame time) that is not finite counts as no weather: a clamp
// would pass NaN through and leave every amount NaN for good.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

float moveTowards(float value, float target, float step) {
    if (value < target)
        return std::min(target, value + step);
    return std::max(target, value - step);
}

graphics::Program* drawable(graphics::Program* program) { return program && program->compiled ? program : nullptr; }

float roundTo(float value, float step) { return std::round(value / step) * step; }

} // namespace

Rain::Rain() : Rain(std::random_device()()) {}

Rain::Rain(uint32_t seed) {
    randomState = seed % modulus;
    // 0 would stay 0 under the multiplication in `uniform`.
    if (randomState == 0)
        randomState = 1;
}

Rain::~Rain() = default;

float Rain::uniform() {
    // The product can reach about 1.04e14, so it needs 64 bits before the modulo. From state 1 the
    // next is 48271, which gives 48270 / 2^31, about 0.0000225.
    randomState = static_cast<uint32_t>(static_cast<uint64_t>(randomState) * 48271u % modulus);
    float u = static_cast<float>(static_cast<double>(randomState - 1) / 2147483648.0);
    // The highest states round up to 1.0f as a float. Stepping just below keeps the range half
    // open, on which the flash count in `updateLightning` relies.
    return u >= 1.0f ? std::nextafter(1.0f, 0.0f) : u;
}

bool Rain::isActive() const {
    return quality > 0 && map && (rain > 0.0f || wetness > 0.0f || snow > 0.0f || cover > 0.0f);
}

void Rain::setQuality(int wanted, std::shared_ptr<graphics::TextureManager> textureManager) {
    textures = std::move(textureManager);
    int clamped = std::clamp(wanted, 0, 3);
    if (clamped != quality) {
        quality = clamped;
        mapFailed = false;
        // Qualities 1 and 2 share 1024, so moving between them keeps the map; quality 0 drops it.
        if (map && mapResolution != mapResolutions[quality])
            map.reset();
        mapDirty = true;
    } else if (!map && !mapFailed && quality > 0) {
        mapDirty = true;
    }
}

void Rain::update(float ms, float rainTarget, float snowTarget, glm::vec3 const& camera) {
    ms = std::max(0.0f, finiteOrZero(ms));
    rainTarget = std::clamp(finiteOrZero(rainTarget), 0.0f, 1.0f);
    snowTarget = std::clamp(finiteOrZero(snowTarget), 0.0f, 1.0f);
    float step = ms / 4000.0f;
    rain = moveTowards(rain, rainTarget, step);
    snow = moveTowards(snow, snowTarget, step);

    updateLightning(ms);

    // Full rain soaks in 20 seconds and half rain in 40, while drying takes 90 from fully wet.
    if (rain > 0.0f)
        wetness = std::min(1.0f, wetness + ms / 20000.0f * rain);
    else
        wetness = std::max(0.0f, wetness - ms / 90000.0f);
    // Full snow covers in 45 seconds. Cover melts in 150 without rain, or in 150 / (4 + 1) = 30
    // under full rain.
    if (snow > 0.0f)
        cover = std::min(1.0f, cover + ms / 45000.0f * snow);
    else
        cover = std::max(0.0f, cover - (4.0f * rain + 1.0f) * ms / 150000.0f);

    if (rain <= 0.0f && wetness <= 0.0f && snow <= 0.0f && cover <= 0.0f)
        return;
    // Wrapping at 400 keeps the value small enough for the float uniforms to resolve single
    // frames.
    weatherTime = std::fmod(ms / 1000.0 + weatherTime, 400.0);
    if (quality <= 0 || mapFailed)
        return;

    if (!map) {
        mapResolution = mapResolutions[quality];
        graphics::RenderTarget::RenderTargetSettings settings;
        settings.width = settings.height = mapResolution;
        settings.color = false;
        settings.depth = true;
        settings.depthBuffer = false;
        settings.minFilter = GL_NEAREST;
        settings.magFilter = GL_NEAREST;
        settings.wrapping = GL_REPEAT;
        if (textures)
            map = std::make_shared<graphics::RenderTarget>(settings, textures);
        // Without a texture manager the map is still null here and counts as failed too.
        // `mapFailed` stops a new attempt each frame until the quality changes.
        if (!map || !map->complete) {
            error("Couldn't make the rain map, there won't be any drops, splashes, or wet surfaces");
            map.reset();
            mapFailed = true;
            return;
        }
        mapDirty = true;
    }

    // Rounds each axis to the nearest multiple of 32: 47 gives 32 and 48 gives 64. The camera
    // stays within 16 of the centre, well inside the 128 the map reaches sideways.
    glm::vec3 centre = 32.0f * glm::floor(camera / 32.0f + 0.5f);
    if (centre != mapCentre) {
        mapCentre = centre;
        mapDirty = true;
    }
}

void Rain::updateLightning(float ms) {
    // Up to the threshold the countdown is set afresh on each call, so the first strike comes 3 to
    // 8 seconds after rain passes 0.8.
    if (rain <= 0.8f) {
        lightning = 0.0f;
        flashes.clear();
        lightningCountdownMS = 3000.0f + 5000.0f * uniform();
        return;
    }
    lightningCountdownMS -= ms;
    strikeTimeMS += ms;
    if (lightningCountdownMS <= 0.0f) {
        flashes.clear();
        strikeTimeMS = 0.0f;
        int extra = static_cast<int>(3.0f * uniform());
        float start = 0.0f;
        for (int i = 0; i <= extra; i++) {
            flashes.push_back({start, 0.45f + 0.55f * uniform()});
            start += 50.0f + 150.0f * uniform();
        }
        // 0 at the threshold, 1 in full rain. The base wait of 40 down to 15 seconds is scaled by
        // 0.4 to 1.6, so full rain strikes every 6 to 24 seconds.
        float h = (rain - 0.8f) / 0.2f;
        lightningCountdownMS = ((1.0f - h) * 40000.0f + h * 15000.0f) * (0.4f + 1.2f * uniform());
    }
    lightning = 0.0f;
    // A flash fades to 37% in 90 ms. Overlapping ones take the brighter, not the sum, which keeps
    // the result at most 1.
    for (Flash const& flash : flashes)
        if (flash.start <= strikeTimeMS)
            lightning = std::max(lightning, flash.brightness * std::exp(-(strikeTimeMS - flash.start) / 90.0f));
}

void Rain::passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    graphics::EnvironmentUniforms& block = shaders->environmentUniforms;
    bool active = isActive();
    block.rain = active ? rain : 0.0f;
    block.wetness = active ? wetness : 0.0f;
    block.snow = active ? snow : 0.0f;
    block.cover = active ? cover : 0.0f;
    block.rainMapTop = mapCentre.y + mapDepth;
    block.rainMapBottom = mapCentre.y - mapDepth;
    block.rainMapOrigin = glm::vec2(mapCentre.x - mapSize / 2.0f, mapCentre.z - mapSize / 2.0f);
    block.rainMapSize = mapSize;
    block.rainMapTexelSize = mapSize / static_cast<float>(mapResolution == 0 ? 1u : mapResolution);
}

// Answering true uses up the dirty mark, the key change and the timer, so the caller must draw the
// map then.
bool Rain::mapNeedsDrawing(uint32_t key, bool timed, float ms) {
    if (!isActive())
        return false;
    mapTimerMS += finiteOrZero(ms);
    if ((timed && mapTimerMS >= mapRedrawMS) || mapDirty || key != lastMapKey) {
        mapDirty = false;
        lastMapKey = key;
        mapTimerMS = 0.0f;
        return true;
    }
    return false;
}

glm::mat4 Rain::mapMatrix() const {
    // Columns: x -> clip x / 128, z -> clip y / 128, y -> clip z, downwards over 400 units.
    float half = mapSize / 2.0f;
    glm::mat4 matrix(0.0f);
    matrix[0][0] = 1.0f / half;
    matrix[2][1] = 1.0f / half;
    // The sign puts a point 400 above the centre at -1, the near end, so the topmost surface is
    // the nearest one.
    matrix[1][2] = -1.0f / mapDepth;
    matrix[3] = glm::vec4(-mapCentre.x / half, -mapCentre.z / half, mapCentre.y / mapDepth, 1.0f);
    return matrix;
}

glm::mat4 Rain::useMap() {
    if (map)
        map->use();
    return mapMatrix();
}

void Rain::bindMap() const {
    if (map && map->depthTexture)
        map->depthTexture->bind(graphics::RainMap);
}

float Rain::pixelScale(std::shared_ptr<graphics::ShaderManager> const& shaders, float height) const {
    float p = shaders->cameraUniforms.projection[1][1];
    // World size of one pixel at distance 1: with p = 1 and a height of 1000 it is 0.002.
    return height >= 1.0f ? 2.0f / (p * height) : 2.0f / p;
}

void Rain::beginDraw(uint32_t vertexArray) const {
    bindMap();
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(vertexArray);
}

// Sets fixed values rather than restoring saved ones, so drawing expects culling on and blending
// off beforehand.
void Rain::endDraw() {
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

void Rain::render(std::shared_ptr<graphics::ShaderManager> const& shaders, uint32_t vertexArray, float height,
                  glm::vec2 const& wind) {
    if (!isActive() || rain <= 0.0f)
        return;
    // A program that is missing or failed to build draws nothing.
    graphics::Program* dropProgram = drawable(shaders->rain);
    graphics::Program* splashProgram = drawable(shaders->rainSplash);
    // Quality 2 at half rain gives 3500 drops and 300 splashes; a trace of rain truncates to 0.
    auto drops = dropProgram ? static_cast<int>(static_cast<float>(dropCounts[quality]) * rain) : 0;
    auto splashes = splashProgram ? static_cast<int>(static_cast<float>(splashCounts[quality]) * rain) : 0;
    if (drops == 0 && splashes == 0)
        return;
    beginDraw(vertexArray);
    if (drops > 0) {
        graphics::Program* program = dropProgram;
        program->use(true);
        glUniform1f(program->getUniformLocation("rainTime"), static_cast<float>(weatherTime));
        glUniform1f(program->getUniformLocation("pixelScale"), pixelScale(shaders, height));
        glUniform2f(program->getUniformLocation("rainSlant"), roundTo(wind.x, 0.003f), roundTo(wind.y, 0.003f));
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, drops);
    }
    if (splashes > 0) {
        graphics::Program* program = splashProgram;
        program->use(true);
        glUniform1f(program->getUniformLocation("rainTime"), static_cast<float>(weatherTime));
        glDrawArraysInstanced(GL_TRIANGLES, 0, 12, splashes);
    }
    endDraw();
}

void Rain::renderSnow(std::shared_ptr<graphics::ShaderManager> const& shaders, uint32_t vertexArray, float height,
                      glm::vec2 const& wind) {
    if (!isActive() || snow <= 0.0f)
        return;
    graphics::Program* program = drawable(shaders->snow);
    auto flakes = program ? static_cast<int>(static_cast<float>(flakeCounts[quality]) * snow) : 0;
    if (flakes == 0)
        return;
    beginDraw(vertexArray);
    program->use(true);
    glUniform1f(program->getUniformLocation("snowTime"), static_cast<float>(weatherTime));
    glUniform1f(program->getUniformLocation("pixelScale"), pixelScale(shaders, height));
    glUniform2f(program->getUniformLocation("snowSlant"), roundTo(wind.x, 0.0375f), roundTo(wind.y, 0.0375f));
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, flakes);
    endDraw();
}

std::string Rain::getStats() const {
    char text[128];
    std::snprintf(text, sizeof text, "rain %.2f, wetness %.2f, snow %.2f, cover %.2f%s", rain, wetness, snow, cover,
                  isActive() ? "" : " (inactive)");
    return text;
}

void Rain::clear() {
    // The map and the clock are kept, so the next weather can go on using them.
    rain = wetness = snow = cover = 0.0f;
    lightning = 0.0f;
    flashes.clear();
    mapDirty = true;
}

} // namespace qvl::render

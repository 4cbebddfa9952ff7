/*
 * Picks the lights that matter for a frame and keeps their shadow layers and coronae up to date.
 * update culls and sorts the lights, hands out shadow slots and uploads the uniform block and
 * corona instances; renderShadows then draws the slots, and the bind and corona calls use the
 * results. Each slot holds the state wanted now beside the state last drawn, and comparing the two
 * decides whether it is redrawn. Slot k owns layers 6k to 6k+5 in both targets and the same range
 * of matrices in the block. No light gets a slot until setShadowSettings has set a count above
 * zero.
 */
#include "render/PointLights.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureLocations.h"
#include "render/InstancedBrickRenderer.h"

namespace qvl::render {

std::array<glm::vec3, 6> const PointLights::faceDirections{
    {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
// lookAt needs an up vector that is not parallel to the view direction, so the two Y faces use +Z.
std::array<glm::vec3, 6> const PointLights::faceUps{{{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}}};

namespace {
constexpr float lightPi = 3.14159265358979323846f;
}

PointLights::PointLights() {
    glGenVertexArrays(1, &coronaVao);
    glGenBuffers(1, &coronaBuffer);
    glBindVertexArray(coronaVao);
    glBindBuffer(GL_ARRAY_BUFFER, coronaBuffer);
    // The store starts empty, matching coronaCapacity of 0; update allocates it when the first
    // corona appears.
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
    for (GLuint attribute = 0; attribute < 2; attribute++) {
        glEnableVertexAttribArray(attribute);
        // Attribute 0 reads position and width at byte 0, attribute 1 colour and strength at byte
        // 16. The order of the fields in CoronaInstance must match this.
        glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, sizeof(CoronaInstance),
                              reinterpret_cast<void const*>(static_cast<uintptr_t>(attribute * 16)));
        // Advances once per instance, so all four vertices of a corona's strip read the same
        // record.
        glVertexAttribDivisor(attribute, 1);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    candidates.reserve(64);
    coronae.reserve(maxCoronae);
}

PointLights::~PointLights() {
    shadowTarget.reset();
    tintTarget.reset();
    glDeleteVertexArrays(1, &coronaVao);
    glDeleteBuffers(1, &coronaBuffer);
}

void PointLights::setShadowSettings(int count, int resolution, bool tint,
                                    std::shared_ptr<graphics::TextureManager> const& textures) {
    // Clamped before the comparison below, so that asking for 12 shadows twice counts as the same
    // setting of 8 and does not rebuild the targets.
    count = std::clamp(count, 0, slotCount);
    resolution = std::max(16, resolution);
    if (shadowTarget && tintTarget && count == shadowCount && resolution == shadowResolution && tint == tinted)
        return;
    shadowCount = count;
    shadowResolution = resolution;
    tinted = tint;

    // Making a texture binds it on the active unit: make that unit 0, which every material
    // binds afresh, and not a unit whose texture a pass still needs.
    glActiveTexture(GL_TEXTURE0);
    graphics::RenderTarget::RenderTargetSettings settings;
    settings.channels = 3;
    // A count of zero still makes six layers, one texel wide, so both targets exist and the early
    // return above can apply next time.
    settings.layers = static_cast<uint32_t>(count == 0 ? 6 : 6 * count);
    settings.depth = true;
    settings.minFilter = GL_LINEAR;
    settings.magFilter = GL_LINEAR;
    settings.shadowCompare = true;
    settings.depthBuffer = true;
    settings.wrapping = GL_REPEAT;

    graphics::RenderTarget::RenderTargetSettings tintSettings = settings;
    // Half the depth resolution, for example 512 for 1024, or a single texel when tint is off or
    // there are no shadows.
    uint32_t tintEdge = tint && count >= 1 ? static_cast<uint32_t>(resolution / 2) : 1;
    tintSettings.width = tintSettings.height = tintEdge;
    tintSettings.color = true;
    std::fill(std::begin(tintSettings.clearColor), std::end(tintSettings.clearColor), 1.0f);
    tintTarget = std::make_shared<graphics::RenderTarget>(tintSettings, textures);

    uint32_t edge = count == 0 ? 1 : static_cast<uint32_t>(resolution);
    settings.width = settings.height = edge;
    settings.color = false;
    shadowTarget = std::make_shared<graphics::RenderTarget>(settings, textures);

    // Fresh layers hold nothing defined: clear them all, so that a slot sampled before its first
    // draw sees no shadow (and the tint layers pass light unchanged).
    GLint framebuffer = 0;
    // Selecting layers changes the framebuffer binding, so the caller's is read here and bound
    // again after the clears.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    for (auto const& target : {shadowTarget, tintTarget})
        if (target->depthTexture)
            for (uint32_t layer = 0; layer < target->settings.layers; layer++)
                target->useLayer(static_cast<int32_t>(layer));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    // Freeing also resets drawnValid, so a light that gets a slot again is drawn into the new
    // layers.
    for (ShadowSlot& slot : shadowSlots)
        freeSlot(slot);
}

// Widens a face so that its 90 degree part covers all but three texels at each side. For 1024
// texels s is 1024/1018, about 1.006; for the minimum of 16 it is 1.6. The floor of 16 also keeps
// the divisor at 10 or more.
float PointLights::faceWidening(int resolution) {
    float edge = static_cast<float>(std::max(16, resolution));
    return edge / (edge - 6.0f);
}

// At distance 1 along the axis the corner lies s times the square root of 2 away from it. For 1024
// texels that gives about 0.958 radians, or 0.978 (56 degrees) with the margin.
float PointLights::cornerAngle(int resolution) { return std::atan(faceWidening(resolution) * std::sqrt(2.0f)) + 0.02f; }

glm::mat4 PointLights::faceProjection(float s, float range) {
    // The far plane must stay beyond the near one, or the divisions below would break down at a
    // range of 0.1.
    float nearPlane = 0.1f, farPlane = range < 0.2f ? 0.2f : range;
    glm::mat4 projection(0.0f);
    projection[0][0] = 1.0f / s;
    projection[1][1] = 1.0f / s;
    projection[2][2] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    projection[2][3] = -1.0f;
    projection[3][2] = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    return projection;
}

// A face is needed when the angle between its axis and the light's direction is at most the cone's
// half-angle plus the face's corner angle. A 30 degree spot pointing straight down at 1024 texels
// has a limit of 0.524 + 0.978 = 1.502 radians: -Y at 0 passes, while the side faces at 1.571 do
// not. A light shining all round passes for all six. The clamps keep rounding from pushing acos
// outside its domain.
bool PointLights::faceNeeded(int face, glm::vec3 const& direction, float coneCosine, int resolution) {
    float cone = coneCosine < -1.5f ? lightPi : std::acos(std::clamp(coneCosine, -1.0f, 1.0f));
    float angle = std::acos(std::clamp(glm::dot(faceDirections[static_cast<size_t>(face)], direction), -1.0f, 1.0f));
    return angle <= cone + cornerAngle(resolution);
}

PointLights::CoronaInstance PointLights::corona(PointLightSource const& light, glm::vec3 const& camera) {
    CoronaInstance instance;
    instance.position = light.position;
    instance.width = light.coronaWidth;
    float largest = std::max({light.color.r, light.color.g, light.color.b});
    // A black light gets black here instead of a division by zero.
    instance.color = largest > 0.0f ? light.color / largest : glm::vec3(0.0f);
    // Rises quickly and then levels off toward the largest colour component: brightness 20 gives
    // 0.63 of it, 60 gives 0.95.
    float strength = (1.0f - std::exp(-light.brightness / 20.0f)) * largest;
    float distance = glm::length(camera - light.position);
    // With the camera practically at the light there is no direction to normalise, so the camera
    // is taken to be on the spot's axis.
    glm::vec3 toward = distance > 0.001f ? (camera - light.position) / distance : light.direction;
    float c = light.coneCosine;
    if (c >= -1.5f) {
        // Fades the corona over the first quarter of the way, in cosine, from the cone's edge to
        // its axis. With c = 0.8, a view cosine of 0.8 gives t = 0, 0.825 gives t = 0.5 and half
        // strength, and 0.85 or more gives full strength.
        float t = (glm::dot(light.direction, toward) - c) / ((1.0f - c) / 4.0f);
        if (t < 0.0f)
            strength = 0.0f;
        else if (t <= 1.0f)
            strength *= t * t * (3.0f - 2.0f * t);
    }
    instance.strength = strength;
    return instance;
}

// Writes the wanted state only. The drawn fields stay as they are, because renderShadows compares
// against them. blockMatrices must have room for six matrices.
void PointLights::placeSlot(ShadowSlot& slot, PointLightSource const& light, float s, float corner,
                            glm::mat4* blockMatrices) const {
    slot.position = light.position;
    slot.range = light.range;
    slot.direction = light.direction;
    slot.coneCosine = light.coneCosine;
    float cone = light.coneCosine < -1.5f ? lightPi : std::acos(std::clamp(light.coneCosine, -1.0f, 1.0f));
    glm::mat4 projection = faceProjection(s, light.range);
    for (size_t f = 0; f < 6; f++) {
        glm::mat4 view = glm::lookAt(light.position, light.position + faceDirections[f], faceUps[f]);
        slot.faceMatrices[f] = projection * view;
        blockMatrices[f] = slot.faceMatrices[f];
        float angle = std::acos(std::clamp(glm::dot(faceDirections[f], light.direction), -1.0f, 1.0f));
        // The same test as faceNeeded, with the corner angle worked out once per update; a change
        // to one must be made in both.
        slot.faceNeeded[f] = angle <= cone + corner;
    }
}

void PointLights::update(std::vector<PointLightSource> const& lights,
                         std::shared_ptr<graphics::ShaderManager> const& shaders, glm::vec3 const& camera,
                         glm::mat4 const& viewProjection, float limit) {
    // Normalised, so that a plane's value at a point is its distance, comparable with a radius.
    std::array<glm::vec4, 6> planes = InstancedBrickRenderer::frustumPlanes(viewProjection);
    for (glm::vec4& plane : planes) {
        float length = glm::length(glm::vec3(plane));
        if (length > 0.0f)
            plane /= length;
    }

    coronae.clear();
    candidates.clear();
    for (PointLightSource const& light : lights) {
        // The radius of everything the light can show: its corona's half width or its lit range,
        // whichever is larger. Written as a negated test, the check below also drops a NaN reach.
        float reach = std::max(0.5f * light.coronaWidth, light.range);
        if (!(reach > 0.0f))
            continue;
        float distance = glm::length(camera - light.position);
        // Measures to the near side of the sphere: at distance 110 with reach 20 and limit 100,
        // the light stays.
        if (distance - reach > limit)
            continue;
        bool outside = false;
        for (glm::vec4 const& plane : planes)
            if (glm::dot(glm::vec3(plane), light.position) + plane.w < -reach)
                outside = true;
        if (outside)
            continue;
        // Runs before the sort, so when there are more than maxCoronae the ones kept follow the
        // order of the input list, not distance. A corona closer than 1 unit to the camera is left
        // out.
        if (light.coronaWidth > 0.0f && light.brightness > 0.0f && distance >= 1.0f &&
            coronae.size() < static_cast<size_t>(maxCoronae)) {
            CoronaInstance instance = corona(light, camera);
            if (instance.strength > 0.0f)
                coronae.push_back(instance);
        }
        // Points into the caller's list, so the entry may be used only during this call.
        if (light.range > 0.0f)
            candidates.push_back({distance, &light, -1, false});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](Candidate const& a, Candidate const& b) { return a.distance < b.distance; });
    // The fixed 32 bounds the indices into the uniform block even if maxLights is set higher; a
    // negative maxLights gives no lights.
    size_t n = std::min(candidates.size(), static_cast<size_t>(std::max(0, std::min(maxLights, 32))));

    // The nearest casters get the wishes. There are never more wishes than slots, so the
    // assignment below cannot run out.
    int wishes = 0;
    for (size_t i = 0; i < n; i++)
        if (candidates[i].light->castsShadows && wishes < shadowCount) {
            candidates[i].wishes = true;
            wishes++;
        }
    shadowedCount = wishes;

    // A slot is free by its own flag, not by lightId -1: an id of 0xffffffff would otherwise
    // read as free and let a second light take the same layers.
    std::array<bool, slotCount> kept{};
    // Lights that already hold a slot claim it first, so their layers and drawn state carry over
    // without a redraw. The kept test stops two lights with the same id from sharing one slot; the
    // second takes another one further down.
    for (size_t i = 0; i < n; i++) {
        if (!candidates[i].wishes)
            continue;
        for (int k = 0; k < shadowCount; k++)
            if (inUse(k) && !kept[static_cast<size_t>(k)] &&
                shadowSlots[static_cast<size_t>(k)].lightId == static_cast<int32_t>(candidates[i].light->id)) {
                kept[static_cast<size_t>(k)] = true;
                candidates[i].slot = k;
                break;
            }
    }
    // Slots nobody claimed are reset before being handed out, so a new owner starts with
    // drawnValid false and is drawn at least once.
    for (int k = 0; k < shadowCount; k++)
        if (!kept[static_cast<size_t>(k)])
            freeSlot(shadowSlots[static_cast<size_t>(k)]);
    for (size_t i = 0; i < n; i++) {
        if (!candidates[i].wishes || candidates[i].slot >= 0)
            continue;
        for (int k = 0; k < shadowCount; k++)
            if (!kept[static_cast<size_t>(k)]) {
                kept[static_cast<size_t>(k)] = true;
                ShadowSlot& slot = shadowSlots[static_cast<size_t>(k)];
                slot.lightId = static_cast<int32_t>(candidates[i].light->id);
                slot.used = true;
                candidates[i].slot = k;
                break;
            }
    }

    graphics::PointLightUniforms& block = shaders->pointLightUniforms;
    block.lightCount = static_cast<int32_t>(n);
    float s = faceWidening(shadowResolution);
    float edge = static_cast<float>(std::max(16, shadowResolution));
    // The width of one texel at distance 1 from the light: the face spans 2s there, so 1024 texels
    // give about 0.00196.
    block.shadowTexelScale = 2.0f * s / edge;
    float corner = cornerAngle(shadowResolution);
    for (size_t i = 0; i < n; i++) {
        PointLightSource const& light = *candidates[i].light;
        block.positionRadius[i] = glm::vec4(light.position, light.range);
        // The slot number travels as a float in w, with -1 for a light without shadows.
        block.colorShadowSlot[i] = glm::vec4(light.color * light.brightness, static_cast<float>(candidates[i].slot));
        block.coneDirection[i] = glm::vec4(light.direction, light.coneCosine);
        if (candidates[i].slot >= 0) {
            size_t k = static_cast<size_t>(candidates[i].slot);
            // Matrices are stored by slot, not by light index, to match the layer numbers.
            placeSlot(shadowSlots[k], light, s, corner, &block.lightMatrices[6 * k]);
        }
    }
    // Still the value from the last renderShadows. The next one corrects it and uploads again only
    // if it differs.
    block.shadowsTinted = tintedThisFrame ? 1 : 0;
    shaders->updatePointLightUBO();
    blockShaders = shaders;
    litCount = static_cast<int32_t>(n);
    coronaCount = static_cast<int32_t>(coronae.size());
    glBindBuffer(GL_ARRAY_BUFFER, coronaBuffer);
    size_t bytes = coronae.size() * sizeof(CoronaInstance);
    if (bytes > coronaCapacity) {
        // Grows once to the full 1024 instances (32768 bytes), so later frames only overwrite the
        // start of the store.
        coronaCapacity = sizeof(CoronaInstance) * static_cast<size_t>(maxCoronae);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(coronaCapacity), nullptr, GL_DYNAMIC_DRAW);
    }
    if (bytes > 0)
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), coronae.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointLights::renderShadows(uint32_t sceneVersion, bool tintWanted, MovingCasters const& hasMovingCasters,
                                DrawDepth const& drawDepth, DrawTint const& drawTint) {
    facesDrawn = 0;
    // Wanting tint is not enough: the tint layers have their full size only if the settings asked
    // for it.
    bool tint = tintWanted && tinted;
    tintedThisFrame = tint;
    if (auto shaders = blockShaders.lock(); shaders && shaders->pointLightUniforms.shadowsTinted != int32_t(tint)) {
        shaders->pointLightUniforms.shadowsTinted = tint ? 1 : 0;
        shaders->updatePointLightUBO();
    }
    if (!shadowTarget)
        return;
    for (int k = 0; k < shadowCount; k++) {
        ShadowSlot& slot = shadowSlots[static_cast<size_t>(k)];
        if (!slot.used)
            continue;
        bool moving = hasMovingCasters && hasMovingCasters(slot.position, slot.range);
        bool spot = slot.coneCosine > -1.5f;
        // Direction matters only for a spot; for an all-round light a new direction alone leaves
        // its shadows valid. A new sceneVersion redraws every slot in use.
        bool changed = !slot.drawnValid || slot.position != slot.drawnPosition || slot.range != slot.drawnRange ||
                       slot.coneCosine != slot.drawnConeCosine || (spot && slot.direction != slot.drawnDirection) ||
                       sceneVersion != slot.drawnSceneVersion;
        // While casters move nearby the slot is redrawn every frame and redrawPending stays set.
        // Two frames with movers followed by two without give draw, draw, draw, skip: the third
        // removes the shadows they left behind. An otherwise unchanged slot is also drawn when
        // tint was switched.
        if (changed) {
            slot.redrawPending = moving;
        } else if (moving) {
            slot.redrawPending = true;
        } else if (slot.redrawPending) {
            slot.redrawPending = false; // the casters have just left: once more without them
        } else if (tint == slot.drawnTinted) {
            continue;
        }
        slot.drawnValid = true;
        slot.drawnPosition = slot.position;
        slot.drawnRange = slot.range;
        slot.drawnDirection = slot.direction;
        slot.drawnConeCosine = slot.coneCosine;
        slot.drawnSceneVersion = sceneVersion;
        slot.drawnTinted = tint;
        for (int f = 0; f < 6; f++) {
            // Layers of faces outside the cone keep their earlier contents.
            if (!slot.faceNeeded[static_cast<size_t>(f)])
                continue;
            // Slot 2, face 3 is layer 15, here and in the tint target.
            shadowTarget->useLayer(6 * k + f);
            if (drawDepth)
                drawDepth(slot.faceMatrices[static_cast<size_t>(f)], slot.position, tint);
            facesDrawn++;
            if (tint && tintTarget) {
                tintTarget->useLayer(6 * k + f);
                if (drawTint)
                    drawTint(slot.faceMatrices[static_cast<size_t>(f)], slot.position);
            }
        }
    }
}

void PointLights::bindShadowMaps() const {
    // The maps are textures drawn into, and binding such a texture for sampling makes the software
    // rasteriser end the scene it is filling and wait for it, at every draw that changes the
    // bound textures. With no light holding a slot no shader reads them: their units stay empty.
    if (shadowedCount <= 0) {
        for (graphics::TextureLocations unit :
             {graphics::PointShadowArray, graphics::PointTintDepthArray, graphics::PointTintColorArray}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        return;
    }
    if (shadowTarget && shadowTarget->depthTexture)
        shadowTarget->depthTexture->bind(graphics::PointShadowArray);
    if (tintTarget && tintTarget->depthTexture)
        tintTarget->depthTexture->bind(graphics::PointTintDepthArray);
    if (tintTarget && tintTarget->colorTexture)
        tintTarget->colorTexture->bind(graphics::PointTintColorArray);
    // A bare glBindTexture later (making a render target) must not land on a map's unit.
    glActiveTexture(GL_TEXTURE0);
}

void PointLights::renderCoronae(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    if (coronaCount <= 0)
        return;
    shaders->corona->use();
    glDisable(GL_CULL_FACE);
    // Coronae must not write depth, or a near one would cut into those behind it. Adding colours
    // gives the same sum in any order, so they need no sorting. Afterwards blending is off and
    // depth writes and culling are on, whatever they were before.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindVertexArray(coronaVao);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, coronaCount);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

std::string PointLights::getStats() const {
    // The first two counts come from the last update, the face count from the last renderShadows.
    std::string text = std::to_string(litCount) + " lit, " + std::to_string(shadowedCount) + " shadowed, " +
                       std::to_string(facesDrawn) + " shadow faces drawn";
    if (tintedThisFrame)
        text += " tinted";
    return text;
}

} // namespace qvl::render

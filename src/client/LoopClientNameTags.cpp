/*
 * Rebuilds the user interface's list of name tags, giving each tag its place in pixels, colour and
 * distance. A point above each dynamic is put through range, then projection, then line of sight,
 * so rays are cast only for tags that would land on or near the screen. The list is emptied at the
 * start and showReflectionProbes appends its labels to the same list, so within a frame that call
 * has to come after this one.
 */
#include "client/LoopClient.h"

#include <cmath>
#include <set>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "audio/VoiceChat.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/RenderContext.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "tools/AppearanceEditor.h"
#include "ui/UserInterface.h"

namespace qvl::client {

namespace {

constexpr float tagReach = 256.0f;
constexpr float fadeStart = 150.0f;

// 0 below 0, 255 above 1, else the whole part of value × 255.
uint32_t colourByte(float value) {
    if (!(value >= 0.0f)) // NaN too
        return 0;
    if (value > 1.0f)
        return 255;
    // The checks above keep this cast defined, since a negative or NaN float has no unsigned
    // value. 0.5 gives 127, the fraction of 127.5 being dropped.
    return static_cast<uint32_t>(value * 255.0f);
}

btVector3 toBullet(glm::vec3 const& point) { return {point.x, point.y, point.z}; }

} // namespace

void LoopClient::updateNameTags() {
    ui::UserInterface& ui = *data.userInterface;
    ui.nameTags.clear();
    // The list is already empty here, so old tags vanish instead of freezing on screen.
    if (!simulation.dynamics || !simulation.camera || data.inMenuDemo ||
        (data.appearanceEditor && data.appearanceEditor->isOpen))
        return;

    render::Camera const& camera = *simulation.camera;
    glm::vec3 eye = camera.getPosition();
    glm::mat4 clipOf = camera.projection * camera.view;
    float width = static_cast<float>(data.renderContext ? data.renderContext->width : 0);
    float height = static_cast<float>(data.renderContext ? data.renderContext->height : 0);
    std::set<uint32_t> const speaking = data.voiceChat ? data.voiceChat->getSpeakingDynamics() : std::set<uint32_t>();
    btRigidBody const* ownBody = nullptr;
    if (!simulation.controlledObjects.empty() && simulation.controlledObjects.front())
        ownBody = simulation.controlledObjects.front()->getBody();
    simulation::PhysicsWorld const* world = data.physicsWorld.get();

    for (auto const& dynamic : simulation.dynamics->objects) {
        if (!dynamic || dynamic->nameTag.empty() || dynamic->controlledHere ||
            (dynamic->modelInstance && dynamic->modelInstance->hidden))
            continue;
        glm::vec3 centre = dynamic->getMeshCenter(-1);
        glm::vec3 tagPoint = centre;
        if (dynamic->type && dynamic->type->model) {
            graphics::Model const& model = *dynamic->type->model;
            // Half the model's height under both scales, plus a fixed gap: 2 × 0.5 × 1 + 5.5 puts
            // the tag 6.5 above the centre.
            tagPoint.y += model.collisionHalfExtents.y * model.scale.y * dynamic->scale.y + 5.5f;
        }
        float distance = glm::distance(eye, tagPoint);
        // The negated test drops a NaN distance as well.
        if (!(distance <= tagReach))
            continue;
        glm::vec4 clip = clipOf * glm::vec4(tagPoint, 1.0f);
        if (clip.w <= 0.0001f)
            continue;
        float nx = clip.x / clip.w, ny = clip.y / clip.w;
        // The screen ends at 1, so the margin lets a tag slide past the edge before it goes.
        if (std::fabs(nx) > 1.2f || std::fabs(ny) > 1.2f)
            continue;
        // Hidden only when both the body's centre and the tag point lie behind something.
        if (world && glm::distance(centre, eye) >= 0.1f) {
            btRigidBody const* own = dynamic->getBody();
            if (world->rayHitFraction(toBullet(eye), toBullet(centre), ownBody, own) < 1.0f &&
                glm::distance(tagPoint, eye) >= 0.1f &&
                world->rayHitFraction(toBullet(eye), toBullet(tagPoint), ownBody, own) < 1.0f)
                continue;
        }
        // Opaque up to 150, then falling evenly to 0 at 256: a distance of 203 gives 1 - 53 / 106
        // = 0.5.
        float alpha = distance < fadeStart ? 1.0f : 1.0f - (distance - fadeStart) / (tagReach - fadeStart);
        glm::vec3 const& tint = dynamic->nameTagColor;
        ui::WorldNameTag tag;
        tag.text = dynamic->nameTag;
        tag.x = (nx * 0.5f + 0.5f) * width;
        // Clip y points up and pixel y down, hence the subtraction: ny = 1 lands on row 0.
        tag.y = (0.5f - ny * 0.5f) * height;
        tag.colour = colourByte(tint.r) | colourByte(tint.g) << 8 | colourByte(tint.b) << 16 | colourByte(alpha) << 24;
        tag.distance = distance;
        tag.talking = speaking.count(dynamic->getID()) > 0;
        ui.nameTags.push_back(std::move(tag));
    }
}

} // namespace qvl::client

/*
 * Poses what a dynamic carries: it decides which held items are visible and where they are drawn,
 * and works out where a carried light sits and points. Both paths turn a holder id into a dynamic
 * through a weak reference kept on the item or light, then anchor to the holder's hand mesh, with
 * a fallback when it has none. Items also depend on the camera's target and the hot bar. An item
 * is hidden until its holder has a smoothed transform, while a light can use the physics transform
 * instead.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "tools/ItemHotbar.h"

namespace qvl::client {

namespace {

std::string const rightHand = "Right_Hand";

// The holder a record names, through the cached reference while it still is that one.
std::shared_ptr<simulation::Dynamic> resolveHolder(simulation::ObjHolder<simulation::Dynamic> const& dynamics,
                                                   int32_t holderId, std::weak_ptr<simulation::Dynamic>& cache) {
    // The cache can stay as it is here, because the id check below rejects it if another holder is
    // named later.
    if (holderId == -1)
        return nullptr;
    std::shared_ptr<simulation::Dynamic> holder = cache.lock();
    if (holder && holder->getID() == static_cast<uint32_t>(holderId))
        return holder;
    // A failed lookup empties the cache, so the search is repeated on later calls until the
    // dynamic exists.
    holder = dynamics.find(static_cast<uint32_t>(holderId));
    cache = holder;
    return holder;
}

int handMesh(simulation::Dynamic const& holder) {
    return holder.type->model ? holder.type->model->getMeshIdx(rightHand) : -1;
}

// The rotation about the vertical axis only that follows R's heading.
glm::quat heading(glm::quat const& r) {
    // The sideways axis keeps a usable heading when the holder looks straight up or down. If that
    // axis is itself vertical, the flattened forward direction crossed with up replaces it:
    // forward (0, 0, -1) gives side (1, 0, 0).
    glm::vec3 side = r * glm::vec3(1, 0, 0);
    side.y = 0;
    if (glm::length(side) <= 0.000001f) {
        glm::vec3 f = r * glm::vec3(0, 0, -1);
        side = glm::vec3(-f.z, 0, f.x);
    }
    if (glm::length(side) <= 0.000001f)
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    glm::vec3 x = glm::normalize(side);
    glm::vec3 y(0, 1, 0);
    return glm::normalize(glm::quat_cast(glm::mat3(x, y, glm::cross(x, y))));
}

} // namespace

// With a null collected list this poses items for normal drawing. With a list, it handles only
// first person and the followed holder's items, posing them at the body's hand instead of the
// camera and adding their models to the list.
void LoopClient::placeHeldItems(float milliseconds, std::vector<std::shared_ptr<graphics::Model>>* collected) {
    if (!simulation.dynamics)
        return;
    render::Camera const* camera = simulation.camera.get();
    std::shared_ptr<simulation::Dynamic> followed = camera ? camera->target.lock() : nullptr;
    tools::ItemHotbar const* hotbar = data.itemHotbar.get();
    for (auto const& dynamic : simulation.dynamics->objects) {
        if (dynamic->getKind() != 1)
            continue;
        auto& item = static_cast<simulation::Item&>(*dynamic);
        // Runs before any visibility test, so the swing advances for hidden items too, and by the
        // given time on collecting calls as well.
        item.updateSwing(milliseconds);
        graphics::ModelInstance* instance = item.modelInstance.get();
        if (!item.heldReceived) {
            if (instance && instance->hidden)
                instance->setHidden(false, false);
            if (item.isDisplay && item.smoothedValid)
                item.setDrawnTransform(item.smoothedPosition, simulation::Item::displaySpin(simulation.waveClock));
            continue;
        }
        auto holder = resolveHolder(*simulation.dynamics, item.holderIdReceived, item.cachedHolder);
        bool shown = item.equippedReceived;
        // For an item in the own inventory, the local hot bar overrides the received equipped
        // flag.
        for (size_t slot = 0; slot < simulation.inventory.size(); slot++)
            if (simulation.inventory[slot] == static_cast<int32_t>(item.getID()))
                shown = hotbar && hotbar->isOpen && hotbar->selected == static_cast<int>(slot);
        if (!shown || !holder || !holder->smoothedValid) {
            if (instance && !instance->hidden)
                instance->setHidden(true, false);
            continue;
        }
        if (instance && instance->hidden)
            instance->setHidden(false, false);

        bool cameraPose = false;
        bool ownHolder = holder == followed;
        if (camera && camera->firstPerson) {
            if (collected) {
                if (!ownHolder)
                    continue;
                if (item.type->model)
                    collected->push_back(item.type->model);
            } else {
                cameraPose = ownHolder;
            }
        } else if (collected) {
            continue;
        }

        glm::quat base;
        glm::vec3 anchor;
        if (cameraPose) {
            // Looking straight up or down makes the cross product vanish, so a fixed side axis
            // avoids normalizing a zero vector.
            glm::vec3 d = glm::normalize(camera->getDirection());
            glm::vec3 side = glm::cross(d, glm::vec3(0, 1, 0));
            side = glm::length(side) <= 0.000001f ? glm::vec3(1, 0, 0) : glm::normalize(side);
            base = glm::normalize(glm::quat_cast(glm::mat3(side, glm::cross(side, d), -d)));
            // Camera space has -Z forward: the anchor is 1.5 right, 1.6 down and 2.6 ahead.
            anchor = camera->getPosition() + base * glm::vec3(1.5f, -1.6f, -2.6f);
        } else {
            base = heading(holder->smoothedRotation * holder->tilt);
            int mesh = handMesh(*holder);
            anchor = mesh >= 0 ? holder->getMeshCenter(mesh) : holder->smoothedPosition + base * holder->getColOffset();
        }
        float kick = item.getKickAmount();
        // A kick of 1 adds 7 degrees (0.12217305 radians) of pitch and, below, moves the item 0.3
        // back.
        float angle = item.getSwingAngle() + 0.12217305f * kick;
        glm::quat rotation = base * glm::angleAxis(angle, glm::vec3(1, 0, 0)) * item.type->gripRotation;
        // Subtracting the rotated, scaled grip offset puts the grip point, not the model's origin,
        // on the anchor.
        glm::vec3 position =
            anchor + base * glm::vec3(0, 0, 0.3f * kick) - rotation * (item.type->gripOffset * item.scale);
        item.setDrawnTransform(position, rotation);
    }
}

// The direction is both input and output: it is replaced only when the camera follows a locally
// controlled holder. On false, neither output has been changed.
bool LoopClient::placeHeldLight(simulation::Light& light, glm::vec3& position, glm::vec3& direction) {
    if (!simulation.dynamics)
        return false;
    auto holder = resolveHolder(*simulation.dynamics, light.holderId, light.holder);
    if (!holder)
        return false;
    render::Camera const* camera = simulation.camera.get();
    if (holder->controlledHere && camera && camera->target.lock() == holder)
        direction = camera->getDirection();
    graphics::Model const* model = holder->type->model.get();
    glm::vec3 modelScale = model ? model->scale * holder->scale : holder->scale;
    glm::vec3 halfExtents = model ? model->collisionHalfExtents * modelScale : glm::vec3(0.0f);
    int mesh = handMesh(*holder);
    if (mesh >= 0) {
        glm::vec3 hand = holder->getMeshCenter(mesh);
        glm::vec3 boxPosition;
        glm::quat boxRotation;
        if (holder->smoothedValid) {
            boxPosition = holder->smoothedPosition;
            boxRotation = holder->smoothedRotation;
        } else {
            btTransform const& transform = holder->getBody()->getWorldTransform();
            boxPosition = simulation::toGlm(transform.getOrigin());
            boxRotation = simulation::toGlm(transform.getRotation());
        }
        // The hand and direction go into the collision box's own frame, where its faces are
        // axis-aligned.
        glm::vec3 centre = boxPosition + boxRotation * holder->getColOffset();
        glm::quat inverse = glm::inverse(boxRotation);
        glm::vec3 localHand = inverse * (hand - centre);
        glm::vec3 localDirection = inverse * direction;
        bool any = false;
        float t = 0;
        // Finds the nearest exit face along the direction. With half extent 1, the hand at 0.5 and
        // direction +X, t is 0.5 and the light sits 0.95 from the hand. Near-zero components are
        // skipped to avoid dividing by them.
        for (int axis = 0; axis < 3; axis++) {
            float component = localDirection[axis];
            if (std::fabs(component) <= 0.00001f)
                continue;
            float face = component > 0 ? halfExtents[axis] : -halfExtents[axis];
            float distance = (face - localHand[axis]) / component;
            t = any ? std::min(t, distance) : distance;
            any = true;
        }
        // A negative t means the hand is already past a face, so only the 0.45 margin applies.
        float d = (!any || t < 0) ? 0.45f : 0.45f + t;
        position = hand + direction * d;
        return true;
    }
    glm::vec3 eye = model ? model->eyeOffset * modelScale : glm::vec3(0.0f);
    glm::vec3 basePoint;
    if (holder->controlledHere) {
        basePoint = simulation::toGlm(holder->getPosition()) + holder->interpolator.getRotation() * eye;
    } else {
        glm::vec3 at = holder->smoothedValid ? holder->smoothedPosition : simulation::toGlm(holder->getPosition());
        basePoint = at + holder->smoothedRotation * eye;
    }
    // Without a hand, the light starts at the eye and moves out by the wider horizontal half
    // extent plus 0.3: extents 0.5 and 1 give 1.3.
    position = basePoint + direction * (std::max(halfExtents.z, halfExtents.x) + 0.3f);
    return true;
}

} // namespace qvl::client

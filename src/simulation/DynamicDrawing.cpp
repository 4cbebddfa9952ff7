// How the client draws a dynamic: per-frame smoothing, swimming tilt and the turned head.
#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/WaterSurface.h"

namespace qvl::simulation {

namespace {

// Works out where a dynamic appears on the client each frame, apart from where its body or its
// received snapshots place it. A frame picks a target from the body or the interpolator, eases the
// drawn position and rotation towards it, derives a velocity and from that a swimming tilt, and
// finally turns the head in the resulting frame. The smoothed transform, tilt and aim persist
// between frames, so each step builds on the last one. Other calls can feed the interpolator or
// overwrite the drawn transform directly.
bool isFinite(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool isFinite(glm::quat const& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

} // namespace

void Dynamic::updateSnapshot(float dtMs, bool physicsLocal, WaterSurface const& water) {
    // A NaN would survive every later blend, so a state that is not finite is dropped and the next
    // target is adopted outright.
    if (!isFinite(smoothedPosition) || !isFinite(smoothedRotation) || !isFinite(drawnVelocity)) {
        smoothedValid = false;
        drawnVelocity = glm::vec3(0.0f);
    }
    bool local = controlledHere || physicsLocal;
    glm::vec3 targetPosition;
    glm::quat targetRotation;
    if (local) {
        btTransform const& transform = body->get()->getWorldTransform();
        targetPosition = toGlm(transform.getOrigin());
        targetRotation = toGlm(transform.getRotation());
    } else {
        targetPosition = interpolator.getPosition();
        targetRotation = interpolator.getRotation();
    }

    bool wasValid = smoothedValid;
    glm::vec3 oldPosition = smoothedPosition;
    if (wasValid) {
        // The exponential makes easing independent of frame rate: two 8 ms steps cover as much as
        // one of 16 ms. At 16 ms a received target closes about 21% of the gap, while a local body
        // is followed almost exactly.
        float k = 1.0f - std::exp(dtMs / 1000.0f * (local ? -1000.0f : -15.0f));
        smoothedPosition = smoothedPosition * (1.0f - k) + targetPosition * k;
        smoothedRotation = shortestSlerp(smoothedRotation, targetRotation, k);
    } else {
        smoothedPosition = targetPosition;
        smoothedRotation = targetRotation;
        smoothedValid = true;
    }

    if (controlledHere) {
        // Other bodies, even locally simulated ones, get a velocity estimated from the drawn
        // movement. That needs a valid previous position and a time step above zero to divide by.
        drawnVelocity = toGlm(body->get()->getLinearVelocity());
    } else if (wasValid && dtMs > 0) {
        float s = dtMs / 1000.0f;
        float k = 1.0f - std::exp(-8.0f * s);
        drawnVelocity = (smoothedPosition - oldPosition) / s * k + drawnVelocity * (1.0f - k);
    }

    glm::quat tiltTarget(1.0f, 0.0f, 0.0f, 0.0f);
    float speed = glm::length(drawnVelocity);
    if (walking && water.enabled && speed > 1.5f && getSubmergedFraction(water) >= 0.5f) {
        glm::vec3 side = smoothedRotation * glm::vec3(1, 0, 0);
        glm::vec3 horizontal(side.x, 0.0f, side.z);
        glm::vec3 axis = glm::length(horizontal) > 0.0001f ? glm::normalize(horizontal) : glm::normalize(side);
        // The angle runs from straight up to the velocity: 0 degrees when rising, 90 when moving
        // level. Turning about the negated side axis tips the head towards local -Z, so a level
        // forward swimmer lies flat. The speed test above also keeps this division away from zero.
        float angle = std::acos(std::clamp(drawnVelocity.y / speed, -1.0f, 1.0f));
        tiltTarget = glm::angleAxis(angle, -axis);
    }
    tilt = shortestSlerp(tilt, tiltTarget, 1.0f - std::exp(-6.0f * dtMs / 1000.0f));

    if (modelInstance) {
        glm::vec3 offset = getColOffset();
        glm::vec3 placed = smoothedPosition + smoothedRotation * offset;
        // Read from the right: scale, move the collision offset to the origin, rotate, tilt, move
        // back. The tilt thus pivots about the offset point, and with no tilt the two offset terms
        // cancel.
        glm::mat4 matrix = glm::translate(glm::mat4(1.0f), placed) * glm::mat4_cast(tilt) *
                           glm::mat4_cast(smoothedRotation) * glm::translate(glm::mat4(1.0f), -offset) *
                           glm::scale(glm::mat4(1.0f), scale);
        modelInstance->setModelTransform(std::move(matrix)); // NOLINT(performance-move-const-arg): it takes an rvalue
    }
    // Comes last because it uses this frame's tilt and smoothed rotation.
    turnHead(dtMs);
}

// Gives the interpolator the body's present placement as a snapshot, so that drawing from
// snapshots can start where the prediction left off. The smoothed transform is left alone.
void Dynamic::handOffFromPrediction(float target) {
    btTransform const& transform = body->get()->getWorldTransform();
    interpolator.addSnapshot(toGlm(transform.getOrigin()), toGlm(transform.getRotation()), target, 0);
}

// Skips all easing and clears the tilt. Later updateSnapshot calls ease onward from this
// placement.
void Dynamic::setDrawnTransform(glm::vec3 const& position, glm::quat const& rotation) {
    smoothedPosition = position;
    smoothedRotation = rotation;
    tilt = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    smoothedValid = true;
    if (modelInstance)
        modelInstance->setModelTransform(glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) *
                                         glm::scale(glm::mat4(1.0f), scale));
}

void Dynamic::turnHead(float dtMs) {
    graphics::Model const* model = type->model.get();
    if (!model || model->headNodeId < 0 || !modelInstance || !aimValid || !isFinite(aimDirection) ||
        glm::length(aimDirection) <= 0.0001f)
        return;
    glm::vec3 d = glm::normalize(aimDirection);
    if (!controlledHere && smoothedAimValid && isFinite(smoothedAim)) {
        float k = 1.0f - std::exp(-15.0f * dtMs / 1000.0f);
        // Nearly opposite directions can cancel to almost zero, which cannot be normalised; the
        // new aim is then taken directly.
        glm::vec3 blend = smoothedAim * (1.0f - k) + d * k;
        smoothedAim = glm::length(blend) > 0.0001f ? glm::normalize(blend) : d;
    } else {
        smoothedAim = d;
    }
    smoothedAimValid = true;

    glm::quat drawn = tilt * smoothedRotation;
    // In the body's own frame, forward is -Z. A look of (0, 0, -1) gives yaw 0, and (-1, 0, 0)
    // gives +90 degrees, a turn to the left.
    glm::vec3 look = glm::inverse(drawn) * smoothedAim;
    float pitch = std::asin(std::clamp(look.y, -1.0f, 1.0f));
    float yaw = std::atan2(-look.x, -look.z);

    // `t` is 0 for an upright body and 1 for one facing straight down. Halfway, the yaw limit is
    // 47.5 degrees and the upward limit 57.5.
    float f = (drawn * glm::vec3(0, 0, -1)).y;
    float t = std::asin(std::clamp(-f, -1.0f, 1.0f)) / glm::half_pi<float>();
    t = std::clamp(t, 0.0f, 1.0f);
    float yawLimit = glm::radians(70.0f * (1.0f - t) + 25.0f * t);
    float upLimit = glm::radians(50.0f + 15.0f * t);

    // Yaw jumps between +180 and -180 degrees directly behind and is ill-defined near straight up
    // or down, so it fades to zero in both places. A level look at 140 degrees is clamped to 70
    // and halved to 35.
    float fade = std::clamp(1.0f - (std::fabs(yaw) - glm::radians(100.0f)) / glm::radians(80.0f), 0.0f, 1.0f) *
                 std::clamp(std::sqrt(look.x * look.x + look.z * look.z) / 0.34202012f, 0.0f, 1.0f);
    float headYaw = std::clamp(yaw, -yawLimit, yawLimit) * fade;
    float headPitch = pitch < glm::radians(-35.0f) ? glm::radians(-35.0f) : std::min(pitch, upLimit);
    modelInstance->setNodeRotation(model->headNodeId, glm::angleAxis(headYaw, glm::vec3(0, 1, 0)) *
                                                          glm::angleAxis(headPitch, glm::vec3(1, 0, 0)));
}

// An index outside the model's meshes, such as -1, gives the position of the whole object: the
// drawn one if valid, else the body's.
glm::vec3 Dynamic::getMeshCenter(int mesh) const {
    if (modelInstance && type->model && mesh >= 0 && mesh < static_cast<int>(type->model->meshes.size()))
        return modelInstance->getMeshCenter(mesh);
    return smoothedValid ? smoothedPosition : toGlm(getPosition());
}

glm::quat Dynamic::getMeshRotation(int mesh) const {
    if (modelInstance && type->model && mesh >= 0 && mesh < static_cast<int>(type->model->meshes.size()))
        return modelInstance->getMeshRotation(mesh);
    return smoothedValid ? tilt * smoothedRotation : toGlm(getRotation());
}

} // namespace qvl::simulation

/*
 * Computes where the player's eye is, which way it looks and how it projects, then hands the
 * result to the shaders. Input and settings change position, direction and the field of view
 * between frames; render then eases the zoom, lets a live target override the position, and builds
 * the view matrices from what results. The mouse ray and the shadow cascades read the stored view
 * matrix, so they reflect the last render call, not later movement. The main and the mirrored
 * camera are written to the same uniform block, so the latest upload wins.
 */
#include "render/Camera.h"

#include <algorithm>
#include <cmath>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/SettingManager.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/ShaderManager.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "ui/InputMap.h"

namespace qvl::render {

namespace {

constexpr float cameraPi = 3.14159265358979f;

float radians(float degrees) { return degrees * cameraPi / 180.0f; }

// The right-handed look-at: rows side, up, -forward.
glm::mat4 lookAt(glm::vec3 const& eye, glm::vec3 const& direction, glm::vec3 const& upVector) {
    // `direction` need not have unit length, but it must not be zero or parallel to `upVector`, or
    // the side axis vanishes.
    return glm::lookAt(eye, eye + direction, upVector);
}

// The uniform fields are filled first and sent with a single update. After a reflection upload the
// block holds the mirrored camera until uploadUniforms runs again.
void fillBlock(graphics::ShaderManager& shaders, glm::mat4 const& projection, glm::mat4 const& view,
               glm::mat4 const& skyView, glm::vec3 const& position, glm::vec3 const& direction) {
    shaders.cameraUniforms.projection = projection;
    shaders.cameraUniforms.view = view;
    shaders.cameraUniforms.rotationView = skyView;
    shaders.cameraUniforms.position = position;
    shaders.cameraUniforms.direction = direction;
    shaders.updateCameraUBO();
}

} // namespace

Camera::Camera(float aspectValue, float fovValue, float nearValue, float farValue)
    : baseFov(fovValue), fov(fovValue), nearPlane(nearValue), farPlane(farValue), aspect(aspectValue) {
    updateProjection();
}

void Camera::updateSettings(std::shared_ptr<SettingManager> const& settings) {
    mouseSensitivity = settings->getFloat("input/mousesensitivity");
    invertMouseY = settings->getBool("input/invertmousey");
    // The far plane takes effect even during a zoom, hence a projection update here that doesn't
    // wait for the field of view below.
    farPlane = static_cast<float>(std::clamp(settings->getInt("graphics/drawdistance"), 100, 1000));
    updateProjection();
    baseFov = static_cast<float>(std::clamp(settings->getInt("graphics/fieldofview"), 60, 120));
    // During a zoom the current angle is left alone; render eases to the new base angle once the
    // zoom ends.
    if (!zooming) {
        fov = baseFov;
        updateProjection();
    }
}

void Camera::setAspectRatio(float value) {
    aspect = value;
    updateProjection();
}

// `fov` is the vertical angle in degrees, and aspect widens the horizontal one. With fov 90 and
// aspect 2, t is 1, so the x scale is 0.5 and the y scale 1. Must run after a change to fov,
// aspect or either plane, since the matrix is stored.
void Camera::updateProjection() {
    float t = std::tan(radians(fov) / 2.0f);
    projection = glm::mat4(0.0f);
    projection[0][0] = 1.0f / (aspect * t);
    projection[1][1] = 1.0f / t;
    projection[2][2] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    projection[2][3] = -1.0f;
    projection[3][2] = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
}

void Camera::turn(float dx, float dy) {
    if (!mouseLook)
        return;
    // Scaling by the ratio of the tangents keeps the picture's movement per mouse step alike when
    // zoomed: from a base of 90 degrees down to 15, a step turns about 0.13 times as far.
    float k = mouseSensitivity / 100.0f * std::tan(radians(fov) / 2.0f) / std::tan(radians(baseFov) / 2.0f);
    float yawStep = dx * k;
    float pitchStep = dy * k * (invertMouseY ? -1.0f : 1.0f);
    // A NaN would pass through the angles below back into direction and stay there for good.
    if (std::isnan(direction.y))
        direction.y = 0;
    if (std::isnan(direction.x))
        direction.x = 0;
    if (std::isnan(direction.z))
        direction.z = 0;
    // Rounding can push y slightly past 1, where asin gives NaN. Yaw is measured from +z toward
    // +x.
    float pitch = std::asin(std::clamp(direction.y, -1.0f, 1.0f)) + pitchStep;
    float yaw = std::atan2(direction.x, direction.z) + yawStep;
    float sinPitch = std::sin(pitch), cosPitch = std::cos(pitch);
    // Pitch stops just short of vertical. The small cosine left over keeps x and z nonzero, so the
    // next call can still recover the yaw from them.
    if (pitch >= 1.57f) {
        sinPitch = 0.9999997f;
        cosPitch = 0.0007962743f;
    } else if (pitch <= -1.57f) {
        sinPitch = -0.9999997f;
        cosPitch = 0.0007962743f;
    }
    direction = {std::sin(yaw) * cosPitch, sinPitch, std::cos(yaw) * cosPitch};
}

void Camera::control(float ms, std::shared_ptr<ui::InputMap> const& input) {
    if (!freeFlying || !target.expired() || !input)
        return;
    // Speed is 60 units a second: a 16 ms frame moves 0.96.
    float step = ms * 0.06f;
    if (input->isCommandKeydown(ui::InputCommand::walkForward))
        position += direction * step;
    if (input->isCommandKeydown(ui::InputCommand::walkBackward))
        position -= direction * step;
    // A quarter turn past the yaw points left: looking along +z it gives +x. Walking right
    // therefore subtracts it, and sideways steps stay level whatever the pitch.
    float side = std::atan2(direction.x, direction.z) + cameraPi / 2.0f;
    if (side > 2.0f * cameraPi)
        side -= 2.0f * cameraPi;
    if (input->isCommandKeydown(ui::InputCommand::walkRight)) {
        position.x -= step * std::sin(side);
        position.z -= step * std::cos(side);
    }
    if (input->isCommandKeydown(ui::InputCommand::walkLeft)) {
        position.x += step * std::sin(side);
        position.z += step * std::cos(side);
    }
}

void Camera::setDirection(glm::vec3 const& value) {
    direction = value;
    // Straight down, (0, -1, 0), becomes (0.001, -1, 0.001), no longer parallel to a vertical up.
    // The vector isn't normalised again.
    for (int i = 0; i < 3; i++)
        if (std::fabs(direction[i]) < 0.001f)
            direction[i] = 0.001f;
}

void Camera::followTarget(simulation::Dynamic& dynamic, float ms, simulation::PhysicsWorld* world) {
    glm::vec3 targetPosition;
    glm::quat rotation;
    btRigidBody* body = dynamic.body ? dynamic.body->get() : nullptr;
    // A dynamic controlled here is read straight from its physics body; others, or one without a
    // body, use the interpolated pose.
    if (body && dynamic.controlledHere) {
        btTransform const& transform = body->getWorldTransform();
        targetPosition = {transform.getOrigin().x(), transform.getOrigin().y(), transform.getOrigin().z()};
        btQuaternion q = transform.getRotation();
        rotation = glm::quat(q.w(), q.x(), q.y(), q.z());
    } else {
        targetPosition = dynamic.interpolator.getPosition();
        rotation = dynamic.interpolator.getRotation();
    }
    position = targetPosition;

    glm::vec3 eyePoint(0.0f), modelScale(1.0f);
    if (dynamic.type && dynamic.type->model) {
        eyePoint = dynamic.type->model->eyeOffset;
        modelScale = dynamic.type->model->scale;
    }
    // The eye offset is scaled along the model's own axes before it is rotated into the world.
    position += rotation * (eyePoint * modelScale * dynamic.scale);
    if (!mouseLook)
        direction = rotation * glm::vec3(0, 0, 1);
    glm::vec3 targetUp = rotation * glm::vec3(0, 1, 0);
    up = upFollowsTarget ? targetUp : glm::vec3(0, 1, 0);
    // Lifts the eye as the target tips over: nothing when upright, 0.75 when on its side, and no
    // more than that when upside down.
    position.y += 0.75f * std::clamp(1.0f - targetUp.y, 0.0f, 1.0f);

    glm::vec3 eye = position;
    float glide = ms * 0.1f;
    bool hidden;
    if (firstPerson) {
        // Switching to first person glides in at 0.1 units per ms, and the model disappears once
        // the eye is within 5 units.
        followDistance = std::max(0.0f, followDistance - glide);
        hidden = followDistance < 5.0f;
    } else {
        float largest = std::max({dynamic.scale.x, dynamic.scale.y, dynamic.scale.z, 1.0f});
        float wanted = std::max(minFollowDistance, largest * followDistanceScale);
        // Growing distance is gradual, but a smaller wanted distance applies at once.
        followDistance = std::min(wanted, followDistance + glide);
        if (world) {
            glm::vec3 end = eye - direction * followDistance;
            btVector3 hitPoint, hitNormal;
            if (world->doRaycast(btVector3(eye.x, eye.y, eye.z), btVector3(end.x, end.y, end.z), body, hitPoint,
                                 hitNormal, ignoredBody)) {
                float hit = glm::length(glm::vec3(hitPoint.x(), hitPoint.y(), hitPoint.z()) - eye);
                // An obstruction pulls the camera in immediately. The shortened distance is
                // stored, so it glides back out from there once the way is clear.
                followDistance = std::min(followDistance, hit);
            }
        }
        hidden = followDistance < 5.0f;
    }
    position = eye - direction * followDistance;
    if (dynamic.modelInstance && dynamic.modelInstance->hidden != hidden)
        dynamic.modelInstance->setHidden(hidden, true);
}

void Camera::render(std::shared_ptr<graphics::ShaderManager> const& shaders, float ms,
                    std::shared_ptr<simulation::PhysicsWorld> const& world) {
    float goal = zooming ? zoomFov : baseFov;
    if (fov != goal) {
        // Exponential easing makes the result independent of frame rate: one 16 ms frame closes
        // about 23% of the gap, the same as two of 8 ms.
        float blend = std::exp(-ms / 60.0f);
        fov = fov * blend + goal * (1.0f - blend);
        // Easing alone would only creep toward the goal; snapping ends it and the projection
        // updates with it.
        if (std::fabs(fov - goal) <= 0.01f)
            fov = goal;
        updateProjection();
    }
    // Must precede the view matrices, because following rewrites position and up, and direction
    // too when mouse look is off.
    if (std::shared_ptr<simulation::Dynamic> dynamic = target.lock())
        followTarget(*dynamic, ms, world.get());
    view = lookAt(position, direction, up);
    // Looking from the origin leaves out the translation, so the sky turns with the camera but
    // doesn't shift.
    skyView = lookAt(glm::vec3(0.0f), direction, up);
    if (shaders)
        uploadUniforms(shaders);
}

void Camera::uploadUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    fillBlock(*shaders, projection, view, skyView, position, direction);
}

void Camera::uploadReflectionUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders, float waterLevel) const {
    glm::vec3 mirroredPosition(position.x, 2.0f * waterLevel - position.y, position.z);
    glm::vec3 mirroredDirection(direction.x, -direction.y, direction.z);
    // This is the mirrored up vector negated. A true mirror would reverse handedness; this keeps a
    // proper rotation, at the price of an image flipped top to bottom.
    glm::vec3 mirroredUp(-up.x, up.y, -up.z);
    fillBlock(*shaders, projection, lookAt(mirroredPosition, mirroredDirection, mirroredUp),
              lookAt(glm::vec3(0.0f), mirroredDirection, mirroredUp), mirroredPosition, mirroredDirection);
}

glm::vec3 Camera::mouseCoordsToWorldSpace(glm::vec2 ndc) const {
    // Divided by w: the undivided point is the wanted one scaled by 1/d about the world origin,
    // which is far off wherever the eye is far from the origin.
    // In double precision: far from the origin the float inverse alone is off by millimetres.
    glm::dvec4 point = glm::inverse(glm::dmat4(projection) * glm::dmat4(view)) * glm::dvec4(ndc.x, ndc.y, 0.0, 1.0);
    return glm::vec3(glm::dvec3(point) / point.w);
}

void Camera::cascadeSplits(float shadowDistance, float splits[4]) const {
    float n = nearPlane;
    // The far end is held to at least twice the near plane, so the splits keep ascending for tiny
    // shadow distances.
    float range = std::max(std::min(shadowDistance, farPlane), 2.0f * n);
    for (int i = 0; i < 4; i++) {
        float p = static_cast<float>(i) / 3.0f;
        // A quarter even spacing, three quarters logarithmic, which gives near cascades finer
        // detail. With near 0.5 and range 500 the splits are 0.5, 45.5, about 120.9 and 500.
        splits[i] = 0.25f * (n + p * (range - n)) + 0.75f * n * std::pow(range / n, p);
    }
}

void Camera::calculateLightSpaceMatricies(glm::vec3 sunDirection, float shadowDistance, int shadowMapSize,
                                          glm::mat4* lightSpaceMatrices, float* cascadeRadii) const {
    float splits[4];
    cascadeSplits(shadowDistance, splits);
    // With the sun almost overhead a y up vector would be nearly parallel to the view direction,
    // so z takes over.
    glm::vec3 lightUp = std::fabs(sunDirection.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    glm::mat4 lightView = glm::lookAt(glm::vec3(0.0f), -glm::normalize(sunDirection), lightUp);
    glm::mat4 inverseView = glm::inverse(view);
    glm::vec3 eye(inverseView[3]);
    glm::vec3 forward = -glm::normalize(glm::vec3(inverseView[2]));
    float t = std::tan(radians(fov) / 2.0f);
    // At depth d the corners of the view lie d * sqrt(k) from its axis.
    float k = (aspect * aspect + 1.0f) * t * t;
    float size = static_cast<float>(shadowMapSize);
    for (int i = 0; i < 3; i++) {
        float a = splits[i], b = splits[i + 1];
        // The point on the axis equally far from the slice's near and far corners, capped at the
        // far depth for wide views. The sphere around it encloses the slice, and its radius
        // doesn't change as the camera turns.
        float middle = std::min((a + b) / 2.0f * (1.0f + k), b);
        float radius = std::sqrt(b * b * k + (b - middle) * (b - middle));
        // Leaves a margin of 6 texels on each side; the map size must exceed 12.
        float enlarged = radius * size / (size - 12.0f);
        if (cascadeRadii)
            cascadeRadii[i] = enlarged;
        glm::vec3 centre = eye + forward * middle;
        float texel = 2.0f * enlarged / size;
        glm::vec3 q(lightView * glm::vec4(centre, 1.0f));
        // Snapping the centre to whole texels keeps shadow edges from shimmering as the camera
        // moves.
        float qx = std::floor(q.x / texel) * texel;
        float qy = std::floor(q.y / texel) * texel;
        // The light looks along -z, so the centre's depth is -q.z; one extra unit pads both ends.
        glm::mat4 ortho = glm::ortho(qx - enlarged, qx + enlarged, qy - enlarged, qy + enlarged, -q.z - enlarged - 1.0f,
                                     -q.z + enlarged + 1.0f);
        lightSpaceMatrices[i] = ortho * lightView;
    }
}

} // namespace qvl::render

/*
 * Puts players on the vehicles they sit in and moves the vehicle models to where they are drawn.
 * For each vehicle, the seating pass compares the seat ids with the occupants remembered from the
 * pass before, releases those who changed, then places the present ones. It also gives the camera
 * its vehicle settings, starting from none on each pass. The wheel pass works out from the model's
 * collision box how a wheel has to be turned and scaled.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

// The dynamic a seat names, through the seat's remembered occupant while it still is that one:
// none for the all-bits id, an unknown id or anything but a plain dynamic (items and
// projectiles are never seated).
std::shared_ptr<simulation::Dynamic> seatedDynamic(simulation::ObjHolder<simulation::Dynamic> const& dynamics,
                                                   int32_t id, std::weak_ptr<simulation::Dynamic> const& remembered) {
    if (id == -1)
        return nullptr;
    // The remembered occupant spares a lookup while it is alive and its id still matches;
    // otherwise the holder is searched.
    std::shared_ptr<simulation::Dynamic> found = remembered.lock();
    if (!found || found->getID() != static_cast<uint32_t>(id))
        found = dynamics.find(static_cast<uint32_t>(id));
    if (!found || found->getKind() != 0)
        return nullptr;
    return found;
}

// Puts a seated player on its seat: out of the physics world, at the seat, sitting on a model
// vehicle that is not standing.
void seat(simulation::Dynamic& player, vehicles::Vehicle& vehicle, std::shared_ptr<vehicles::Vehicle> const& shared,
          glm::mat4 const& transform, float milliseconds, render::Camera* camera) {
    // Seating repeats on every pass, so a player already taken out of the world is left alone.
    if (player.isInWorld())
        player.removeFromWorld();
    player.seatVehicle = shared;
    glm::vec3 origin(transform[3]);
    glm::quat rotation = glm::normalize(glm::quat_cast(glm::mat3(transform)));
    btRigidBody* body = player.getBody();
    btTransform placed(simulation::toBullet(rotation), simulation::toBullet(origin));
    body->setWorldTransform(placed);
    // As Bullet's own world-transform setter of the motion state does.
    body->setInterpolationWorldTransform(placed);
    player.setDrawnTransform(origin, rotation);
    player.walking = false;
    if (player.modelInstance) {
        player.modelInstance->stopAnimation(0);
        if (vehicle.modelTypeId != vehicles::Vehicle::brickVehicle && !vehicle.standing && player.type->model) {
            static std::string const sit = "sit";
            int id = player.type->model->getAnimationID(sit);
            // Starting the animation again on every pass could hold it at its beginning, so one
            // already playing is left running.
            if (id >= 0 && !player.modelInstance->isPlaying(id))
                player.modelInstance->playAnimation(id, true);
        }
    }
    player.turnHead(milliseconds);
    if (camera && camera->target.lock().get() == &player) {
        camera->ignoredBody = vehicle.getBody();
        if (vehicle.netFlags[2])
            camera->minFollowDistance = vehicle.getCameraDistance();
    }
}

} // namespace

void LoopClient::placeVehicleDrivers(float milliseconds) {
    render::Camera* camera = simulation.camera.get();
    if (camera) {
        // Cleared first so that a camera whose target has left its seat doesn't keep the old
        // vehicle's distance and body; seat sets them again for a target still sitting.
        camera->minFollowDistance = 0;
        camera->ignoredBody = nullptr;
    }
    if (!simulation.vehicles || !simulation.dynamics)
        return;
    auto const& dynamics = *simulation.dynamics;
    for (auto const& vehicle : simulation.vehicles->objects) {
        // Those who left (or were replaced) are released before anyone is seated.
        auto driver = seatedDynamic(dynamics, vehicle->driverId, vehicle->drawnDriver);
        // An empty seat with nothing remembered compares null with null and releases nobody. The
        // driver is released as -1, passengers by their seat index.
        if (driver != vehicle->drawnDriver.lock())
            vehicle->releaseSeated(-1, simulation.snapshotBufferMs);
        for (size_t index = 0; index < vehicle->seats.size(); index++) {
            auto& place = vehicle->seats[index];
            auto occupant = seatedDynamic(dynamics, place.occupantId, place.drawnOccupant);
            if (occupant != place.drawnOccupant.lock())
                vehicle->releaseSeated(static_cast<int>(index), simulation.snapshotBufferMs);
        }
        if (driver) {
            vehicle->drawnDriver = driver;
            seat(*driver, *vehicle, vehicle, vehicle->getSeatTransform(true), milliseconds, camera);
        }
        for (size_t index = 0; index < vehicle->seats.size(); index++) {
            auto& place = vehicle->seats[index];
            auto passenger = seatedDynamic(dynamics, place.occupantId, place.drawnOccupant);
            if (!passenger)
                continue;
            place.drawnOccupant = passenger;
            glm::vec3 look;
            // The aim of a player controlled here is used directly; another's is taken smoothed if
            // there is a smoothed value, else raw. Without a valid aim the look follows the
            // vehicle's forward axis.
            if (passenger->aimValid) {
                look = passenger->controlledHere     ? passenger->aimDirection
                       : passenger->smoothedAimValid ? passenger->smoothedAim
                                                     : passenger->aimDirection;
            } else {
                look = vehicle->drawnRotation * vehicle->forwardAxis;
            }
            glm::mat4 transform = vehicle->getPassengerTransform(static_cast<int>(index), *passenger, look, true);
            seat(*passenger, *vehicle, vehicle, transform, milliseconds, camera);
        }
    }
}

void LoopClient::placeVehicleWheels() {
    if (!simulation.vehicles)
        return;
    for (auto const& vehicle : simulation.vehicles->objects) {
        if (vehicle->bodyModel)
            vehicle->bodyModel->setModelTransform(vehicle->getDrawnTransform());
        graphics::Model const* wheelModel = vehicle->wheelModel;
        if (!wheelModel || vehicle->wheels.empty())
            continue;
        glm::vec3 half = wheelModel->collisionHalfExtents * wheelModel->scale;
        glm::vec3 axle;
        float modelRadius;
        // The thinnest side of the box becomes the axle and the larger of the other two the
        // radius: half extents of (0.2, 0.5, 0.5) give the x axis and 0.5. On a tie x goes before
        // y, and y before z.
        if (half.x <= half.y && half.x <= half.z) {
            axle = {1, 0, 0};
            modelRadius = std::max(half.y, half.z);
        } else if (half.y <= half.z) {
            axle = {0, 1, 0};
            modelRadius = std::max(half.x, half.z);
        } else {
            axle = {0, 0, 1};
            modelRadius = std::max(half.x, half.y);
        }
        // Keeps the scale below from dividing by zero when the box has no extent.
        modelRadius = std::max(modelRadius, 0.0001f);
        // Forward crossed with up points sideways, where the axle has to go. For a vertical
        // forward axis the product is zero and can't be normalized, so x stands in.
        glm::vec3 side = glm::cross(vehicle->forwardAxis, glm::vec3(0, 1, 0));
        side = glm::length(side) > 0 ? glm::normalize(side) : glm::vec3(1, 0, 0);
        glm::quat turn(1.0f, 0.0f, 0.0f, 0.0f);
        float dot = glm::dot(axle, side);
        // Opposite directions have no usable cross product, so a half turn about a perpendicular
        // axis is made: axle (1, 0, 0) gives the pivot (0, 1, 0). An axle along z makes the first
        // product zero, hence the second try with x.
        if (dot < -0.9999999f) {
            glm::vec3 pivot = glm::cross(glm::vec3(0, 0, 1), axle);
            if (glm::dot(pivot, pivot) < 0.00000011920929f)
                pivot = glm::cross(glm::vec3(1, 0, 0), axle);
            turn = glm::angleAxis(glm::pi<float>(), glm::normalize(pivot));
        } else if (dot < 0.9999999f) {
            turn = glm::angleAxis(std::acos(std::clamp(dot, -1.0f, 1.0f)), glm::normalize(glm::cross(axle, side)));
        }
        glm::mat4 turned = glm::mat4_cast(turn);
        glm::vec3 offset = wheelModel->collisionCenter * wheelModel->scale;
        for (size_t index = 0; index < vehicle->wheels.size(); index++) {
            auto& wheel = vehicle->wheels[index];
            if (!wheel.wheelInstance)
                continue;
            float scale = wheel.radius / modelRadius;
            // Applied from right to left: centre the model, scale it, turn its axle sideways, then
            // place it as the wheel. Without centring first, it would turn around a point beside
            // its axle.
            wheel.wheelInstance->setModelTransform(vehicle->getDrawnWheelTransform(static_cast<int>(index)) * turned *
                                                   glm::scale(glm::mat4(1.0f), glm::vec3(scale)) *
                                                   glm::translate(glm::mat4(1.0f), -offset));
        }
    }
}

} // namespace qvl::client

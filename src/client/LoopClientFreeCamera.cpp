#include "client/LoopClient.h"

#include "client/ToolRequests.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

void LoopClient::setFreeCamera(bool on, glm::vec3 const* position) {
    render::Camera* camera = simulation.camera.get();
    if (on == own.freeCameraOn || !camera)
        return;
    std::shared_ptr<simulation::Dynamic> body = ControllerStep::getOwnPlayer(simulation);
    if (on) {
        if (!simulation.canUseFreeCamera || !body)
            return;
        own.freeCameraOn = true;
        own.savedCameraFollow = camera->target;
        own.savedCameraFlags = {camera->freeFlying, camera->mouseLook, camera->upFollowsTarget};
        camera->target.reset();
        camera->freeFlying = true;
        camera->mouseLook = true;
        camera->upFollowsTarget = false;
        camera->setUp(glm::vec3(0.0f, 1.0f, 0.0f));
        // The body stays in view while the camera flies away from it.
        if (body->modelInstance)
            body->modelInstance->setHidden(false, false);
    } else {
        own.freeCameraOn = false;
        camera->target = own.savedCameraFollow;
        camera->freeFlying = own.savedCameraFlags[0];
        camera->mouseLook = own.savedCameraFlags[1];
        camera->upFollowsTarget = own.savedCameraFlags[2];
        if (camera->target.expired()) {
            // What the camera followed is gone: it goes back to the own body.
            camera->target = body;
            camera->freeFlying = true;
            camera->mouseLook = true;
        }
        own.savedCameraFollow.reset();
    }
    ToolRequests::sendFreeCamera(own.client.get(), on, position);
}

void LoopClient::dropPlayerAtCamera() {
    std::shared_ptr<simulation::Dynamic> body = ControllerStep::getOwnPlayer(simulation);
    if (!own.freeCameraOn || !body || !simulation.camera)
        return;
    glm::vec3 position = simulation.camera->getPosition();
    // Riding, the server moves the vehicle; a body the server simulates is moved by the server.
    if (body->controlledHere && !ControllerStep::getRiddenVehicle(simulation)) {
        body->setPosition(btVector3(position.x, position.y, position.z));
        body->setVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        body->activate();
    }
    setFreeCamera(false, &position);
}

void LoopClient::checkFreeCamera() {
    if (!own.freeCameraOn)
        return;
    render::Camera* camera = simulation.camera.get();
    if (!simulation.canUseFreeCamera || !ControllerStep::getOwnPlayer(simulation)) {
        setFreeCamera(false, nullptr);
        return;
    }
    if (camera && (!camera->target.expired() || !camera->freeFlying)) {
        // The server bound the camera: its settings stay, the saved ones are dropped.
        own.freeCameraOn = false;
        own.savedCameraFollow.reset();
        own.savedCameraFlags = {};
        ToolRequests::sendFreeCamera(own.client.get(), false, nullptr);
    }
}

} // namespace qvl::client

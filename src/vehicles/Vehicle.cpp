#include "vehicles/Vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "bricks/BrickGroupLink.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "vehicles/VehicleRaycaster.h"

namespace qvl::vehicles {

VehicleWheel::VehicleWheel() = default;
VehicleWheel::~VehicleWheel() = default;
VehicleWheel::VehicleWheel(VehicleWheel&&) noexcept = default;
VehicleWheel& VehicleWheel::operator=(VehicleWheel&&) noexcept = default;

void VehicleWheel::applySettings(bricks::WheelSettings const& settings) {
    engineForce = settings.engineForce;
    brakeForce = settings.brakeForce;
    steerAngle = settings.steerAngle;
    suspensionLength = settings.suspensionLength;
    suspensionStiffness = settings.suspensionStiffness;
    dampingCompression = settings.dampingCompression;
    dampingRelaxation = settings.dampingRelaxation;
    frictionSlip = settings.frictionSlip;
    rollInfluence = settings.rollInfluence;
}

Vehicle::Vehicle() : lastUpdateTime(simulation::simulationNowMS32()) {}

Vehicle::~Vehicle() {
    if (brickRenderer && brickGroup != -1)
        brickRenderer->removeBrickGroup(brickGroup);
    // Instances go before the models they draw, which belong to others.
    bodyModel.reset();
    for (auto& wheel : wheels)
        wheel.wheelInstance.reset();
    // The raycast vehicle leaves the world it was added to (a hosted game's server vehicle goes
    // from the server's world while the client's exists beside it).
    if (raycastVehicle && raycastWorld)
        raycastWorld->dynamicsWorld->removeAction(raycastVehicle.get());
    raycastVehicle.reset();
    raycaster.reset();
    raycastWorld.reset();
    // PhysicsBody leaves its own world and drops its reference to this vehicle.
    if (ownedBody && body == ownedBody->get())
        body = nullptr;
    ownedBody.reset();
    shape.reset();
    ownedShapes.clear();
    sharedShapes.clear();
}

void Vehicle::setPaintColor(glm::vec4 const& colour) {
    paintColor = colour;
    hasPaint = true;
    auto paint = [&](graphics::ModelInstance* instance) {
        if (!instance || !instance->model)
            return;
        // Only the meshes the model marks as taking a paint colour: windows, tyres and trim keep
        // their own.
        for (uint32_t mesh : instance->model->blankMeshes)
            if (mesh < instance->meshColors.size())
                instance->setColor(static_cast<int>(mesh), colour);
    };
    paint(bodyModel.get());
    for (auto& wheel : wheels)
        paint(wheel.wheelInstance.get());
}

std::shared_ptr<Vehicle> vehicleFromBody(btCollisionObject const* object) {
    return std::static_pointer_cast<Vehicle>(simulation::PhysicsBody::ownerOf(object, simulation::bodyKindVehicle));
}

} // namespace qvl::vehicles

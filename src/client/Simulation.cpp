#include "client/Simulation.h"

#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

Simulation::Simulation() = default;
Simulation::~Simulation() { leave(); }

void Simulation::buildRegistries() {
    using simulation::SimObjectType;
    dynamics = std::make_unique<network::ObjHolder<simulation::Dynamic>>(SimObjectType::dynamic, nullptr);
    staticObjects = std::make_unique<network::ObjHolder<simulation::StaticObject>>(SimObjectType::staticObject, nullptr);
    lights = std::make_unique<network::ObjHolder<simulation::Light>>(SimObjectType::light, nullptr);
    emitters = std::make_unique<network::ObjHolder<simulation::Emitter>>(SimObjectType::emitter, nullptr);
    vehicles = std::make_unique<network::ObjHolder<vehicles::Vehicle>>(SimObjectType::vehicle, nullptr);
    ropes = std::make_unique<network::ObjHolder<simulation::Rope>>(SimObjectType::rope, nullptr);
}

void Simulation::leave() {
    controlledObjects.clear();
    // Ropes and emitters hold references to the objects they are tied to: they go first.
    ropes.reset();
    emitters.reset();
    lights.reset();
    vehicles.reset();
    staticObjects.reset();
    dynamics.reset();
    netTypes.clear();
}

} // namespace qvl::client

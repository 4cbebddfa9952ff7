#include "client/Simulation.h"

#include "bricks/BrickHolder.h"
#include "render/Camera.h"
#include "render/WorldDecals.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/PlayerController.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "tools/BrickDebris.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

std::array<Simulation::DayPhase, 4> Simulation::defaultDayPhases() {
    return {{
        {{0.01f, 0.015f, 0.04f}, {0.03f, 0.04f, 0.08f}, {0.175f, 0.21f, 0.35f}, {0.015f, 0.018f, 0.03f}}, // night
        {{0.25f, 0.3f, 0.5f}, {0.95f, 0.6f, 0.35f}, {6.0f, 3.3f, 1.5f}, {0.25f, 0.2f, 0.22f}},            // dawn
        {{0.25f, 0.45f, 0.85f}, {0.65f, 0.78f, 0.92f}, {15.0f, 10.5f, 7.5f}, {0.45f, 0.315f, 0.225f}},    // day
        {{0.22f, 0.22f, 0.45f}, {0.9f, 0.45f, 0.25f}, {6.0f, 2.7f, 1.2f}, {0.24f, 0.17f, 0.18f}},         // dusk
    }};
}

Simulation::Simulation() = default;
Simulation::~Simulation() { leave(); }

void Simulation::buildRegistries() {
    using simulation::SimObjectType;
    dynamics = std::make_unique<simulation::ObjHolder<simulation::Dynamic>>(SimObjectType::dynamic, nullptr);
    staticObjects =
        std::make_unique<simulation::ObjHolder<simulation::StaticObject>>(SimObjectType::staticObject, nullptr);
    lights = std::make_unique<simulation::ObjHolder<simulation::Light>>(SimObjectType::light, nullptr);
    emitters = std::make_unique<simulation::ObjHolder<simulation::Emitter>>(SimObjectType::emitter, nullptr);
    vehicles = std::make_unique<simulation::ObjHolder<vehicles::Vehicle>>(SimObjectType::vehicle, nullptr);
    ropes = std::make_unique<simulation::ObjHolder<simulation::Rope>>(SimObjectType::rope, nullptr);
}

void Simulation::leave() {
    // The controllers' bodies are the controlled objects: both lists go together.
    playerControllers.clear();
    controlledObjects.clear();
    // Ropes and emitters hold references to the objects they are tied to: they go first.
    ropes.reset();
    emitters.reset();
    lights.reset();
    vehicles.reset();
    staticObjects.reset();
    dynamics.reset();
    brickDebris.reset();
    bricks.reset();
    worldDecals.reset();
    specialTypeToLocal.clear();
    specialTypeToServer.clear();
    serverSpecialTypeNames.clear();
    serverSpecialTypeIndices.clear();
    printToLocal.clear();
    serverPrintNames.clear();
    serverPrintIndices.clear();
    netTypes.clear();
    evalPassword.clear();
    // A save still being received ends with the game: another server's packet for the same
    // id must not land in the file the player named for this one.
    pendingBrickSaves.clear();
    pendingVehicleSaves.clear();

    waterEnabled = false;
    weatherKind = 0;
    weatherIntensity = 0;
    fogginess = 0;
    worldStateReceived = false;
    dayPhases = defaultDayPhases();
    fogStart = 150;
    fogEnd = 290;
    fogHeight = 40;
    skyboxDay.clear();
    skyboxNight.clear();
    inventory.fill(-1);
    canJet = true;
    canUseFlashlight = true;
    walkSpeedFactor = 1;
    canUseFreeCamera = false;
    terrainPath.clear();
}

} // namespace qvl::client

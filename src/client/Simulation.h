#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulation/ObjHolder.h"

namespace qvl::bricks {
class BrickHolder;
}
namespace qvl::render {
class Camera;
class WorldDecals;
} // namespace qvl::render
namespace qvl::simulation {
class Dynamic;
class DynamicType;
class Emitter;
class Light;
class Rope;
class StaticObject;
struct PlayerController;
} // namespace qvl::simulation
namespace qvl::tools {
class BrickDebris;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::client {

// The client's copy of the networked world: what the server told it, handed writable to every
// server packet handler. The world objects of a joined game (the six registries, the brick store,
// the brick debris and the world decals) exist only while in a game; leaving deletes them.
struct Simulation {
    // One colour of three floats (red, green, blue).
    using Colour = std::array<float, 3>;
    // The colours of one phase of the day: sky, fog, sun, ambient.
    struct DayPhase {
        Colour sky, fog, sun, ambient;
    };
    // A brick save being received: where it goes, its picture, the bytes so far and the total
    // its first piece announced (0 before any).
    struct PendingBrickSave {
        std::string path;
        std::string picture;
        std::string bytes;
        uint32_t total = 0;
    };
    // A vehicle file being received: where it goes, the bytes so far and the announced total.
    struct PendingVehicleSave {
        std::string path;
        std::string bytes;
        uint32_t total = 0;
    };

    // Night, dawn, day and dusk before the server sends its own.
    static std::array<DayPhase, 4> defaultDayPhases();

    Simulation();
    ~Simulation();
    Simulation(Simulation const&) = delete;
    Simulation& operator=(Simulation const&) = delete;

    float serverTickMaxMs = 0;
    float serverTickMeanMs = 0;
    double timeOfDay = 500;
    bool worldStateReceived = false;
    float timeScale = 1;
    bool waterEnabled = false;
    float waterLevel = 0;
    float windStrength = 0;
    float windAngle = 0;
    float waveClock = 0;
    float serverWaveClock = 0;
    bool serverWaveClockReceived = false;
    int32_t weatherKind = 0; // 0 none, 1 rain, 2 snow
    float weatherIntensity = 0;
    float fogginess = 0;
    std::array<DayPhase, 4> dayPhases = defaultDayPhases();
    float fogStart = 150;
    float fogEnd = 290;
    float fogHeight = 40;
    std::string skyboxDay;
    std::string skyboxNight;
    std::string terrainPath;
    bool canJet = true;
    bool canUseFlashlight = true;
    float walkSpeedFactor = 1;
    bool canUseFreeCamera = false;
    std::array<float, 4> vignetteColor{1, 0, 0, 0};
    float vignetteStrength = 0;
    float vignetteDurationMs = 0;
    float vignetteElapsed = 0;
    std::string evalPassword;
    float snapshotBufferMs = 5; // network/snapshotbuffer once the settings are read
    std::shared_ptr<render::Camera> camera;
    std::vector<std::shared_ptr<simulation::DynamicType>> netTypes;
    std::vector<std::shared_ptr<simulation::Dynamic>> controlledObjects;
    std::vector<std::shared_ptr<simulation::PlayerController>> playerControllers;
    std::array<int32_t, 5> inventory{-1, -1, -1, -1, -1};
    std::unique_ptr<simulation::ObjHolder<simulation::Dynamic>> dynamics;
    std::unique_ptr<simulation::ObjHolder<simulation::StaticObject>> staticObjects;
    std::unique_ptr<simulation::ObjHolder<simulation::Light>> lights;
    std::unique_ptr<simulation::ObjHolder<simulation::Emitter>> emitters;
    std::unique_ptr<simulation::ObjHolder<vehicles::Vehicle>> vehicles;
    std::unique_ptr<simulation::ObjHolder<simulation::Rope>> ropes;
    // Raised by every applied static-object packet (creation, update or removal, even one of no
    // records): static shadows are drawn again when it changes.
    uint32_t objectPacketCount = 0;
    std::unique_ptr<bricks::BrickHolder> bricks;
    std::unique_ptr<tools::BrickDebris> brickDebris;
    std::unique_ptr<render::WorldDecals> worldDecals;
    std::vector<uint16_t> specialTypeToLocal;
    std::vector<uint16_t> specialTypeToServer;
    std::vector<std::string> serverSpecialTypeNames;
    std::vector<uint16_t> serverSpecialTypeIndices;
    std::vector<uint16_t> printToLocal;
    std::vector<std::string> serverPrintNames;
    std::vector<uint16_t> serverPrintIndices;
    std::map<uint32_t, PendingVehicleSave> pendingVehicleSaves;
    std::map<uint32_t, PendingBrickSave> pendingBrickSaves;

    // Makes the six registries (once every announced type has arrived); the packets held for
    // the world can then apply.
    void buildRegistries();
    bool worldBuilt() const { return dynamics != nullptr; }
    // Leaving a server: the registries, the types and the controlled bodies go.
    void leave();
};

} // namespace qvl::client

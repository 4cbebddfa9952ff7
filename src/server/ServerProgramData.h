#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "content/ContentFile.h"
#include "environment/WorldDecal.h"
#include "saves/SaveKeeper.h"
#include "server/FunctionNamer.h"
#include "server/PasswordFailures.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ObjHolder.h"
#include "simulation/ParticleTypeData.h"
#include "simulation/PlayerController.h"

struct lua_State;

namespace qvl {
struct ExecutableArguments;
}
namespace qvl::bricks {
class BrickHolder;
}
namespace qvl::content {
class FileServer;
}
namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::online {
class MasterServer;
}
namespace qvl::saves {
class BackgroundSaves;
}
namespace qvl::simulation {
class Dynamic;
class DynamicType;
class Emitter;
class Item;
class Light;
class NetType;
class PhysicsWorld;
class Rope;
class StaticObject;
class Terrain;
} // namespace qvl::simulation
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class BrickNavigation;
class PathRequests;
class ScriptEvents;

class ClientData;

// Everything that belongs to a running server as a whole: settings, the world's clock, weather
// and sky, the registries of scripted types, the object registries and brick store (owned by
// the server, pointed at here) and the list of joined players. The constructor only sets
// defaults. Main thread only.
class ServerProgramData {
public:
    struct PhaseColors {
        glm::vec3 skyColor, fogColor, sunColor, ambientColor;
    };
    struct ChatSuggestion {
        std::string commandName;    // 1 to 64 characters, no blanks
        std::string suggestionText; // at most 255 characters
    };
    struct RegisteredSound {
        std::string name; // unique, case kept; its index in registeredSounds is its number on the wire
        std::string filePath;
        bool isMusic = false;
        float fullVolumeDistance = 5.0f;
    };
    struct ActiveSoundLoop {
        uint32_t loopID = 0;
        uint16_t soundType = 0;
        uint8_t locationKind = 1; // 0 everywhere, 1 position, 2 dynamic, 3 vehicle
        glm::vec3 position{0.0f};
        std::weak_ptr<simulation::Dynamic> dynamic;
        std::weak_ptr<vehicles::Vehicle> vehicle;
        float pitch = 1.0f;
        float volume = 1.0f;
    };
    struct VehicleSpawnType {
        std::string name;
        std::string functionName;
        FunctionNamer namer{};
    };
    struct DecalType {
        std::string name;
        std::string material;
    };
    struct NamedSkybox {
        std::string name;
        std::string path;
        bool offered = false;
    };

    static constexpr char const* defaultServerName = "Quorvale Server";
    static std::array<PhaseColors, 4> const defaultPhaseColors; // night, dawn, day, dusk

    ServerProgramData();
    ~ServerProgramData();
    ServerProgramData(ServerProgramData const&) = delete;
    ServerProgramData& operator=(ServerProgramData const&) = delete;

    // Makes the accepted player's ClientData, appends it to `clients` and points the joined
    // client at it. Returns it.
    std::shared_ptr<ClientData> makeClient(std::shared_ptr<network::JoinedClient> client) const;
    // Queues the item's state for the tick's broadcast, once until it is sent.
    void markItemChanged(std::shared_ptr<simulation::Item> const& item) const;
    // The first live item of botHeldItems held by that dynamic, or empty.
    std::shared_ptr<simulation::Item> getBotHeldItem(std::shared_ptr<simulation::Dynamic> const& dynamic) const;

    bool evalEnabled = false;
    // The console was asked for but refused because its password is the default or empty: a login
    // is then answered with why, where an off console answers nothing.
    bool evalPasswordWeak = false;
    std::string evalPassword = "plumtree";
    // Counted by the login and join handlers, which get the const state.
    mutable PasswordFailures evalLoginFailures;
    mutable PasswordFailures joinPasswordFailures;
    std::string joinPassword;
    online::MasterServer* masterServer = nullptr;
    std::string hostingKey;
    std::string serverName = defaultServerName;
    bool heartbeatDue = false;
    content::FileServer* fileServer = nullptr;
    bool allowGuests = true;
    bool customDecalsAllowed = true;
    // The id of the next accepted own image; ids are never reused while the server runs. Raised
    // by the upload handler, which gets the const state.
    mutable uint32_t nextCustomDecalId = 1;
    bool localAdmin = false;
    // The saves this server loaded or wrote and keeps from other servers in its game folder.
    saves::SaveKeeper savesKept;
    double timeOfDay = 500.0;
    float timeScale = 1.0f;
    bool hasWater = false;
    float waterLevel = 0.0f;
    float windStrength = 0.25f;
    float windDirection = 0.0f;
    float wavePhase = 0.0f;
    int32_t weather = 0; // 0 none, 1 rain, 2 snow
    float weatherIntensity = 0.0f;
    float fogginess = 0.0f;
    std::array<PhaseColors, 4> phaseColors = defaultPhaseColors;
    float fogStart = 150.0f;
    float fogEnd = 290.0f;
    float fogHeight = 40.0f;
    std::string skyboxDay;
    std::string skyboxNight;
    std::vector<NamedSkybox> namedSkyboxes;
    mutable bool worldStateDirty = true;  // set also by handlers, which get the const state
    mutable bool playerListDirty = false; // set also by handlers, which get the const state
    std::shared_ptr<simulation::PhysicsWorld> world;
    std::shared_ptr<simulation::Terrain> terrain;
    lua_State* lua = nullptr;
    ScriptEvents* scripts = nullptr;     // the script host, as the server raises its events
    network::Server* endpoint = nullptr; // where the players are told, set by the server's owner
    std::vector<std::shared_ptr<simulation::NetType>> netTypes;
    std::vector<std::shared_ptr<simulation::DynamicType>> dynamicTypes;
    std::vector<RegisteredSound> registeredSounds;
    // The first index of each sound type's name, brought up to date with registeredSounds by the
    // lookups (types are only ever appended), so a lookup costs no scan of the list.
    mutable std::unordered_map<std::string, uint16_t> soundTypeIndex;
    mutable size_t soundTypesIndexed = 0;
    std::vector<ChatSuggestion> chatSuggestions;
    std::vector<content::ContentFile> offeredFiles;
    std::vector<DecalType> decalTypes;
    std::deque<environment::WorldDecal> decals;
    uint32_t maxDecals = 256;
    std::vector<environment::WorldDecal> newDecals;
    bool maxDecalsChanged = false;
    // The brick store and its removal count when sendNewDecals last looked for decals' bricks.
    bricks::BrickHolder const* decalBricksChecked = nullptr;
    uint64_t decalBrickRemovals = 0;
    // In start order, which is also the order of their ids, so that a loop is found by a binary
    // search. At most maxSoundLoops. Loops start and stop also from handlers (a wrench, a
    // vehicle going), which get the const state.
    mutable std::vector<ActiveSoundLoop> activeSoundLoops;
    mutable uint32_t nextSoundLoopID = 0;
    // Starts since ended loops were last forgotten: the list is looked through once per so many
    // starts as it holds loops, not at every start.
    mutable size_t soundLoopStartsSinceForget = 0;
    std::string audioEffect = "auto";
    std::vector<simulation::ParticleTypeData> particleTypes;
    std::vector<simulation::EmitterTypeData> emitterTypes;
    std::unordered_map<std::string, bricks::BrickAttachments> blocklandLights;
    std::unordered_map<std::string, std::string> blocklandEmitters;
    float voiceRange = 128.0f;
    std::string vehicleDirtEmitter = "vehicleDirtEmitter";
    // Most body bricks one player's vehicles may hold at once ("hosting/vehiclebricksperplayer"):
    // each brick is a piece of a simulated body, so one guest's vehicles could otherwise take
    // the whole tick. Counted by the builders' address, so that reconnecting makes no room.
    static constexpr size_t defaultVehicleBricksPerPlayer = 5000;
    size_t vehicleBricksPerPlayer = defaultVehicleBricksPerPlayer;
    std::vector<VehicleSpawnType> vehicleSpawns;
    std::vector<simulation::PlayerController> botControllers;
    simulation::ObjHolder<simulation::Dynamic>* dynamics = nullptr;
    simulation::ObjHolder<simulation::StaticObject>* statics = nullptr;
    simulation::ObjHolder<simulation::Light>* lights = nullptr;
    simulation::ObjHolder<simulation::Emitter>* emitters = nullptr;
    simulation::ObjHolder<vehicles::Vehicle>* vehicles = nullptr;
    simulation::ObjHolder<simulation::Rope>* ropes = nullptr;
    // Vehicles are built also by handlers, which get the const state.
    mutable std::vector<std::weak_ptr<vehicles::Vehicle>> vehiclesWithNewBricks;
    bricks::BrickHolder* bricks = nullptr;
    // The ids of the bricks whose attachments name a vehicle spawn, so that the respawn check
    // visits those and not every brick (updateBrickSpawnedVehicle keeps it, also for handlers,
    // which get the const state).
    mutable std::set<uint32_t> vehicleSpawnBricks;
    server::BrickNavigation* navigation = nullptr;
    server::PathRequests* pathRequests = nullptr;
    // The scripts' saves that are written on a thread of their own (saveBuild with a function to
    // call when written); owned by the server.
    saves::BackgroundSaves* backgroundSaves = nullptr;
    bricks::BrickTypes brickTypes;
    bricks::PrintTypes printTypes;
    // Players are added and removed through the const state that handlers receive.
    mutable std::vector<std::shared_ptr<ClientData>> clients;
    mutable std::vector<std::weak_ptr<simulation::Item>> changedItems;
    std::vector<std::weak_ptr<simulation::Item>> botHeldItems;
};

} // namespace qvl::server

#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "online/MasterServer.h"
#include "saves/BackgroundSaves.h"
#include "saves/TopDownPainter.h"
#include "server/BrickVehicleSpawns.h"
#include "server/PathRequests.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl

namespace qvl::environment {
class SkySettings;
}

class btCollisionObject;
struct lua_State;

namespace qvl::server {

// The port of hosting/port when it is a usable one (1024..65535), else 8765.
int hostingPort(std::shared_ptr<SettingManager> settings);

// The game server. Its constructor builds everything in one fixed order (settings, the ENet
// endpoint, the script host, the physics world, the object registries, the brick store and
// catalogues, then the start script); its destructor takes it apart again. `run` is one tick.
// Only one server exists at a time. Its script functions reach it through the script host, to
// which it attaches its state and the program's arguments from its start until it begins to take
// itself apart. Main thread only.
class LoopServer {
public:
    // `open`: players on other machines are expected (listing, file server, and on a server
    // inside the client the password-less administrator). `terrain` names a terrain folder in
    // "Add-ons", empty for the flat ground. `sky` is applied and not kept. Check `started()`
    // afterwards: false when the endpoint could not be made or the start script failed.
    // `makeScripting` makes its script host (lua::makeServerScripting).
    LoopServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings, std::string const& startScript,
               int port, bool open, std::string const& terrain, environment::SkySettings const* sky,
               MakeScripting makeScripting);
    ~LoopServer();
    LoopServer(LoopServer const&) = delete;
    LoopServer& operator=(LoopServer const&) = delete;

    // One tick, given the milliseconds since the previous one (LoopServerTick.cpp).
    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // Between ticks of the dedicated server: takes in the datagrams that arrive until `untilMs`
    // (getTicksMS), handling none of them but the joining players' asks for their next batch of
    // files (Server::receiveUntil).
    void receiveUntil(double untilMs);

    // Packet 16, the world state, to everyone whose join data was sent; clears the dirty flag.
    void broadcastWorldState();
    // Packet 47, the player list (at most 255 entries); nothing while nobody is joined.
    void broadcastPlayerList();

    // The client that hosts this server in its own process names its connection by the local
    // UDP port of its ENet host: that connection alone is the password-less administrator of a
    // server built for the client (never any other peer from 127.0.0.1). 0 names none.
    void setHostingClient(uint16_t localPort);

    // World upkeep steps of the tick (LoopServerUpkeep.cpp), public so that benchmarks can time
    // them alone. updateRopes removes every rope whose anchor is gone and keeps the others'
    // constraints; updateEmitters removes every emitter whose dynamic, vehicle or brick is gone,
    // and free emitters and those on dynamics once older than their type's lifetime;
    // updateLights removes every light fastened to a dynamic, player or vehicle that is gone.
    void updateRopes();
    void updateEmitters();
    void updateLights();
    // Turns display items, keeps carried items and those of non-player holders with their
    // holders (dropping those whose holder went), then sends packet 32 for every queued item
    // (LoopServerItems.cpp).
    void updateItems();

    // One projectile hit found during the physics step and raised after it. Only weak
    // references: nothing stays alive because a hit on it waits here.
    struct ProjectileHit {
        std::weak_ptr<simulation::Dynamic> projectile;
        std::weak_ptr<simulation::Dynamic> dynamic; // set when a dynamic was hit
        std::weak_ptr<simulation::StaticObject> staticObject;
        std::weak_ptr<vehicles::Vehicle> vehicle;
        uint32_t brickId = 0; // valid when hitBrick
        bool hitBrick = false;
        glm::vec3 point{0.0f};
        glm::vec3 normal{0.0f}; // not necessarily of unit length
    };
    // Projectiles (LoopServerProjectiles.cpp), public so that benchmarks can time them.
    // Before each physics substep: sweeps every flying projectile's box along this substep's
    // path and stops it where it would first meet something, so a fast one cannot skip a thin
    // wall between two substeps.
    void sweepProjectiles(float seconds);
    // After each substep: records the flying projectiles that touch something.
    void recordProjectileHits();
    // After the step: raises "ProjectileHit" for every recorded hit (substep hits first) and
    // removes the hit projectiles that no listener removed already.
    void updateProjectiles();
    // Which object the body (and, for a brick chunk, its part) belongs to.
    ProjectileHit makeProjectileHit(std::shared_ptr<simulation::Dynamic> const& projectile,
                                    btCollisionObject const* hit, int part, glm::vec3 const& point,
                                    glm::vec3 const& normal) const;
    // The hit object as the scripts get it, or nil when it is gone or is the ground.
    ScriptValue projectileHitValue(ProjectileHit const& hit) const;
    size_t pendingProjectileHitCount() const { return pendingProjectileHits.size(); }

    // Called as named stretches of the tick start (true) and end (false): "broadcasts" (world
    // state and player list), "requests" (the players' packets handled), "replication" (objects
    // and bricks sent), "vehicleRecords" (the vehicles' part of it), "vehicles" (the driving pass
    // before the step), "step" (the physics step with its substeps), "projectiles" (their hits
    // raised and removed), "vehiclesAfterStep" (runaways, seats, water), "controllers" (every
    // player and bot body moved) and "scripts" (the scheduled script calls). Empty but in
    // benchmarks, which time those stretches with it.
    std::function<void(char const* zone, bool starting)> tickZone;

    // True only when construction ran the start script successfully.
    bool started() const { return running; }
    // True when the start failed in the start script (it did not load or raised an error). The
    // server never waits at a terminal itself: reading standard input is its owner's choice.
    bool startScriptFailed() const { return scriptFailed; }
    // Why the server's port could not be opened; empty when it was, or when the start failed
    // for another reason (the start script).
    std::string startProblem() const;
    int port() const { return listenPort; }
    ServerProgramData& data() { return state; }
    network::Server* endpoint() const { return server.get(); }
    ScriptEvents* scripts() const { return scriptHost.get(); }

private:
    // Construction steps after the endpoint exists (LoopServer.cpp).
    void readSettings(std::shared_ptr<SettingManager> const& settings);
    // The writer of the scripts' background saves; the temporary files of saves that a killed
    // server left half written are deleted first.
    void prepareSaves();
    // The first step of the shutdown: waits for the background saves that scripts asked for,
    // then tells the scripts of the stop ("ServerStop", when the server started) so that they
    // save what changed since, and waits for those saves too.
    void saveBeforeStop();
    void makeWorld(std::string const& terrain);
    void makeRegistries();
    bool runStartScript(std::string const& startScript);

    // Tick steps whose subsystems come later: named here so that the tick keeps its order.
    // Writes the file server's queued log lines.
    void pollFileServer();
    // For a server open to others, the TCP side channel for content files on the game's port;
    // without it every file goes over ENet.
    void startFileServer();
    // The lines after "Server running" that say where players join and how a host becomes admin.
    void tellWhereToJoin(bool dedicated) const;
    // Ends the talking of players whose voice frames stopped without an end flag.
    void endQuietTalkers();
    void sendNewVehicleBricks();
    void sendNewDecals();
    // Spawn bricks make their vehicles again, checked once a second.
    void respawnBrickVehicles() { qvl::server::respawnBrickVehicles(&state, lastVehicleRespawnCheck); }
    // Before the step: riders checked, drivers' keys or scripts' inputs applied, idle vehicles
    // parked or pushed, wheels lifted out of water (LoopServerVehicles.cpp).
    void updateVehicles(float);
    void applyWaterForces(float elapsedMs);
    // After the step: runaways removed, wheel states read, riders placed on their seats, water
    // damping and splashes (LoopServerVehicles.cpp).
    void updateVehiclesAfterStep();
    // Substep steps: every vehicle with flight on flies; with the water on, every vehicle that
    // floats or rows meets the water (LoopServerVehicles.cpp).
    void flyVehicles(float seconds);
    void floatVehicles(float seconds);
    void playWaterSounds();
    void updatePlayerAbilities();
    // The listing on the master server (LoopServerMaster.cpp). A server that is open, listed
    // (hosting/listserver) and given network/masterserver makes its master-server client; a
    // dedicated one then checks for updates and, without a hosting key, offers a log-in at a
    // terminal. Heartbeats go out once the server has a hosting key.
    void setUpListing(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings, bool open);
    // Blocks until a result of that kind arrives (about 30 s at most); construction only.
    bool waitForMaster(online::MasterResult::Kind kind, online::MasterResult& result);
    void consoleUpdateCheck(ExecutableArguments& arguments);
    void consoleHostingLogin(std::shared_ptr<SettingManager> const& settings);
    // The heartbeat: in the first tick, then every 60 s, and at once after a rename.
    void updateMasterServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings);
    // Applies the master server's answers and refuses players it has not vouched for in 20 s.
    void pollMasterServer(std::shared_ptr<SettingManager> const& settings);
    void applyVerification(online::MasterResult const& result);
    // Draws a new picture of the build for the listing when the bricks changed (at most one per
    // 5 minutes while they keep changing).
    void updateThumbnail();
    // Reads the next slice of bricks into the picture being drawn, then encodes it beside the
    // ticks; keeps it once it is encoded.
    void continueThumbnail();
    bool thumbnailDrawing() const { return thumbnailPainter || thumbnailEncoding.valid(); }
    // Tick steps of their own (LoopServerTick.cpp).
    void zone(char const* name, bool starting) {
        if (tickZone)
            tickZone(name, starting);
    }
    void countTick(float elapsedMs);
    void replicateObjects();
    // Every dynamic snapped to a player's cursor follows that player's first controller; a snap
    // whose player has gone or has no controller left is released, its gravity given back.
    void moveCursorSnaps();
    // Every player and bot body moves from its last input (MovementRequests.cpp).
    void movePlayerBodies(float elapsedMs);
    // Each player's update budget and relevance point for this tick (LoopServerReplication.cpp).
    void startUpdateBudgets();
    // Tops up the brick stream of every player who is being sent the world, to a few ticks of
    // the player's update budget ahead (BrickStream), within one allowance for the tick that the
    // players share, starting from another player each tick; a finished stream sends what follows
    // the bricks (sendWorldAfterBricks), and a player whose connection went loses its stream.
    void streamBricks();
    // With hosting/logupdatebytes: one log line of the update bytes each player was sent in this
    // tick, when any player was sent some.
    void logUpdateBytesSent() const;
    void forwardLogToAdmins();

    ServerProgramData state;                            // first: handlers and bindings reach the server through it
    std::shared_ptr<online::MasterServer> masterServer; // empty when the server is not listed
    std::unique_ptr<network::Server> server;
    std::unique_ptr<ScriptEvents> scriptHost;
    std::unique_ptr<simulation::ObjHolder<simulation::Dynamic>> dynamicsOwner;
    std::unique_ptr<simulation::ObjHolder<simulation::StaticObject>> staticsOwner;
    std::unique_ptr<simulation::ObjHolder<simulation::Light>> lightsOwner;
    std::unique_ptr<simulation::ObjHolder<simulation::Emitter>> emittersOwner;
    std::unique_ptr<simulation::ObjHolder<vehicles::Vehicle>> vehiclesOwner;
    std::unique_ptr<simulation::ObjHolder<simulation::Rope>> ropesOwner;
    std::unique_ptr<bricks::BrickHolder> bricksOwner;
    std::unique_ptr<saves::BackgroundSaves> backgroundSavesOwner;
    std::unique_ptr<content::FileServer> fileServerOwner;
    // Made after the brick store and deleted before it: the pool first (it joins its workers),
    // then the navigation.
    std::unique_ptr<server::BrickNavigation> navigationOwner;
    std::unique_ptr<server::PathRequests> pathRequestsOwner;
    uint32_t pathThreads = 0; // from hosting/threadedpathfinding and hosting/pathfindingthreads
    bool running = false;
    bool scriptFailed = false;
    bool logUpdateBytes = false;
    uint32_t statsTicks = 0;
    // Which player's brick stream goes first in the next tick (streamBricks).
    size_t streamTurn = 0;
    std::vector<btCollisionObject*> vehicleTouching; // kept so the idle-vehicle push allocates once
    float statsTickCount = 0;
    float statsMsSum = 0;
    float statsMaxMs = 0;
    float reportedMaxMs = 0;
    uint32_t worldStateTicks = 0;
    uint32_t playerListTicks = 0;
    uint32_t startedAt = 0;
    int listenPort = 8765;
    bool heartbeatSent = false;
    uint32_t lastHeartbeatAt = 0;
    std::string thumbnailJpeg;
    std::string thumbnailSha256; // lower-case hex of thumbnailJpeg; empty while there is no picture
    uint32_t thumbnailTicks = 0;
    int64_t thumbnailBrickCount = -1;                                   // so the first call always draws
    std::unique_ptr<saves::TopDownPainter> thumbnailPainter;            // the picture being drawn, if any
    std::future<std::pair<std::string, std::string>> thumbnailEncoding; // its JPEG and hash, once drawn
    double lastVehicleRespawnCheck = 0;                                 // milliseconds of simulationNow
    std::vector<ProjectileHit> pendingProjectileHits;                   // found during this tick's substeps
};

// The server's millisecond counter, 32 bits that wrap: compare two readings by unsigned
// subtraction only. It is the simulation's clock, which a test may put in place of the real one.
uint32_t serverTicksMS();

} // namespace qvl::server

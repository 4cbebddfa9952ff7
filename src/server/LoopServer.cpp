#include "server/LoopServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <thread>

#include "bricks/BrickHolder.h"
#include "content/FileServer.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "environment/SkySettings.h"
#include "network/JoinedClient.h"
#include "network/NetRelevanceSettings.h"
#include "network/Server.h"
#include "network/ServerReplication.h"
#include "saves/BrickSaveList.h"
#include "server/BrickAttachmentObjects.h"
#include "server/ClientData.h"
#include "server/EvalConsole.h"
#include "server/RequestHandlers.h"
#include "server/ScriptEvents.h"
#include "server/ServerTerrain.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/SimClock.h"
#include "simulation/StaticObject.h"
#include "simulation/Terrain.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

uint32_t serverTicksMS() { return simulation::simulationNowMS32(); }

int hostingPort(std::shared_ptr<SettingManager> settings) {
    int port = settings ? settings->getInt("hosting/port") : 0;
    return port >= 1024 && port <= 65535 ? port : 8765;
}

namespace {

// The IPv4 addresses of this machine's network interfaces that are up, loopback left out: where
// players on those networks reach the server. A few at most, for machines with many interfaces.
std::vector<std::string> localAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs const* entry = list; entry && addresses.size() < 8; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        auto const* address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
            addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

using simulation::SimObjectType;

// Makes a registry of the server whose objects reach scripts with the metatable `name` (and
// name + "_ptr"), which the script host makes (ScriptEvents::registerObjectKinds).
template <typename T>
std::unique_ptr<simulation::ObjHolder<T>> makeRegistry(SimObjectType kind, network::Server* server, lua_State* L,
                                                       std::string const& name) {
    auto registry =
        std::make_unique<simulation::ObjHolder<T>>(kind, std::make_unique<network::ServerReplication>(*server));
    registry->luaMetatable = name;
    registry->luaPtrMetatable = name + "_ptr";
    registry->luaState = L;
    return registry;
}

} // namespace

LoopServer::LoopServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings,
                       std::string const& startScript, int port, bool open, std::string const& terrain,
                       environment::SkySettings const* sky, MakeScripting makeScripting)
    : startedAt(serverTicksMS()), listenPort(port) {
    LogScope scope("LoopServer::LoopServer");
    readSettings(settings);
    setUpListing(arguments, settings, open);

    server = std::make_unique<network::Server>(port, open ? network::Server::Reach::everyone
                                                          : network::Server::Reach::thisMachine);
    state.endpoint = server.get();
    if (!server->valid)
        return;

    // An empty, blank or default eval password turns the console off with an error line.
    if (settings)
        applyEvalConsoleSettings(state, *settings);

    state.localAdmin = !arguments.dedicated && open;

    scriptHost = makeScripting(state, settings ? settings->getString("hosting/trustedaddons") : std::string());
    scriptHost->attachServer(&state, &arguments);

    makeWorld(terrain);
    makeRegistries();
    scriptHost->registerObjectKinds(state);
    prepareSaves();
    installRequestHandlers(*server, state);

    state.brickTypes.load("Assets/brick/types", "Add-ons");
    state.printTypes.load("Assets/brick/prints", "Add-ons");
    scriptHost->registerBricksAndLoadAddOns(state);
    if (sky)
        scriptHost->applySky(*sky);
    if (open)
        startFileServer();

    running = runStartScript(startScript);
    if (running && open)
        tellWhereToJoin(arguments.dedicated);
}

std::string LoopServer::startProblem() const { return server && !server->valid ? server->startProblem : std::string(); }

void LoopServer::tellWhereToJoin(bool dedicated) const {
    std::string const port = std::to_string(listenPort);
    info("Players join on UDP port " + port + (fileServerOwner ? " (content files on TCP port " + port + ")" : ""));
    // This machine's own link always, so that a host on a machine with no other network still
    // has one to join with.
    info("On this machine: qvl://127.0.0.1:" + port);
    for (std::string const& address : localAddresses())
        info("On this machine's networks: qvl://" + address + ":" + port);
    if (!dedicated)
        return;
    if (state.evalEnabled)
        info("Admins log in with the password of hosting/evalpassword, in the game's debug window (` key), tab "
             "Console");
    else
        info("To be an admin here: in Config/settings.txt set hosting/useevalpassword to true and "
             "hosting/evalpassword to a password of your own, restart, and log in with it in the game's debug "
             "window (` key), tab Console");
}

void LoopServer::startFileServer() {
    fileServerOwner = std::make_unique<content::FileServer>();
    if (!fileServerOwner->start(static_cast<uint16_t>(listenPort))) {
        error("Couldn't listen for TCP on port " + std::to_string(listenPort) +
              ", add-on files will go to clients over ENet, which is much slower");
        fileServerOwner.reset();
    }
    state.fileServer = fileServerOwner.get();
}

void LoopServer::pollFileServer() {
    if (fileServerOwner)
        fileServerOwner->poll();
}

void LoopServer::readSettings(std::shared_ptr<SettingManager> const& settings) {
    if (!settings)
        return;
    state.joinPassword = settings->getString("hosting/password");
    std::string name = settings->getString("hosting/servername");
    if (!name.empty())
        state.serverName = name;
    state.allowGuests = settings->getBool("hosting/allowguests");
    state.customDecalsAllowed = settings->getBool("hosting/customdecals");
    state.vehicleBricksPerPlayer = static_cast<size_t>(std::max(0, settings->getInt("hosting/vehiclebricksperplayer")));
    network::NetRelevanceSettings::current().read(*settings);
    logUpdateBytes = settings->getBool("hosting/logupdatebytes");
    if (settings->getBool("hosting/threadedpathfinding")) {
        pathThreads = server::PathRequests::workersFor(settings->getInt("hosting/pathfindingthreads"),
                                                       std::thread::hardware_concurrency());
    }
}

void LoopServer::makeWorld(std::string const& terrain) {
    state.world = std::make_shared<simulation::PhysicsWorld>();
    // Projectiles are swept before every substep, then vehicles fly and float; contacts are
    // recorded after it.
    state.world->beforeSubstep = [this](float seconds) {
        sweepProjectiles(seconds);
        flyVehicles(seconds);
        floatVehicles(seconds);
    };
    state.world->afterSubstep = [this](float) { recordProjectileHits(); };
    if (!terrain.empty())
        server::loadServerTerrain(&state, terrain);
}

void LoopServer::makeRegistries() {
    lua_State* L = state.lua;
    network::Server* endpoint = server.get();
    dynamicsOwner = makeRegistry<simulation::Dynamic>(SimObjectType::dynamic, endpoint, L, "metatable_dynamic");
    staticsOwner = makeRegistry<simulation::StaticObject>(SimObjectType::staticObject, endpoint, L, "metatable_static");
    lightsOwner = makeRegistry<simulation::Light>(SimObjectType::light, endpoint, L, "metatable_light");
    emittersOwner = makeRegistry<simulation::Emitter>(SimObjectType::emitter, endpoint, L, "metatable_emitter");
    vehiclesOwner = makeRegistry<vehicles::Vehicle>(SimObjectType::vehicle, endpoint, L, "metatable_vehicle");
    ropesOwner = makeRegistry<simulation::Rope>(SimObjectType::rope, endpoint, L, "metatable_rope");
    state.dynamics = dynamicsOwner.get();
    state.statics = staticsOwner.get();
    state.lights = lightsOwner.get();
    state.emitters = emittersOwner.get();
    state.vehicles = vehiclesOwner.get();
    state.ropes = ropesOwner.get();

    bricksOwner = std::make_unique<bricks::BrickHolder>(state.world, &state.brickTypes, endpoint);
    state.bricks = bricksOwner.get();
    bricksOwner->onAttachmentsAdded = [this](bricks::Brick* brick) { updateBrickAttachments(&state, brick); };
    bricksOwner->onAttachmentsRemoved = [this](bricks::Brick* brick) { removeBrickAttachments(&state, brick); };

    // The navigation's columns follow every change of where bricks are or whether they collide.
    navigationOwner = std::make_unique<server::BrickNavigation>(bricksOwner.get());
    navigationOwner->setTerrain(state.terrain);
    server::BrickNavigation* navigation = navigationOwner.get();
    pathRequestsOwner = std::make_unique<server::PathRequests>(bricksOwner.get(), navigation, pathThreads);
    server::PathRequests* requests = pathRequestsOwner.get();
    bricksOwner->onBrickChanged = [requests](bricks::Brick const* brick) { requests->forget(brick); };
    state.navigation = navigation;
    state.pathRequests = pathRequestsOwner.get();
}

void LoopServer::prepareSaves() {
    for (std::string const& path : saves::removeUnfinishedSaves())
        info("Deleted " + escapeForLog(path) + ", left half written when a server was stopped in the middle of a save");
    backgroundSavesOwner = std::make_unique<saves::BackgroundSaves>();
    state.backgroundSaves = backgroundSavesOwner.get();
}

void LoopServer::saveBeforeStop() {
    if (!backgroundSavesOwner)
        return;
    backgroundSavesOwner->waitUntilWritten();
    backgroundSavesOwner->deliverFinished();
    if (running && state.lua) {
        // The stop's listeners get a tick's time of their own, whatever the last tick used.
        scriptHost->startTick();
        scriptHost->raise("ServerStop");
    }
    backgroundSavesOwner->waitUntilWritten();
    backgroundSavesOwner->deliverFinished();
}

bool LoopServer::runStartScript(std::string const& startScript) {
    info("Loading " + startScript);
    Logger::flush();
    if (scriptHost->runFile(startScript)) {
        info("Server running");
        if (state.netTypes.empty())
            error("No NetTypes registered, clients will freeze on joining, no objects can be created.");
        return true;
    }
    scriptFailed = true;
    return false;
}

void LoopServer::setHostingClient(uint16_t localPort) {
    if (server) {
        server->hostingClientPort = localPort;
        for (auto const& client : server->clients)
            client->isLocal = network::JoinedClient::isHostingClient(client->address, client->port, localPort);
    }
}

LoopServer::~LoopServer() {
    LogScope scope("LoopServer::~LoopServer");
    saveBeforeStop();
    // A heartbeat or question in flight is called off: a shutdown never waits on the master server.
    state.masterServer = nullptr;
    masterServer.reset();
    // The transfers' threads stop and are waited for; their last lines are not written.
    state.fileServer = nullptr;
    fileServerOwner.reset();
    // From here the scripts' functions find no server, as while none runs.
    if (scriptHost)
        scriptHost->attachServer(nullptr, nullptr);

    // Every registry is emptied while the objects' bodies can still leave this world; the
    // players' records let go of their bodies and items first.
    for (auto const& player : state.clients) {
        player->controlledDynamics.clear();
        player->controllers.clear();
    }
    if (ropesOwner)
        ropesOwner->clear();
    state.ropes = nullptr;
    ropesOwner.reset();
    // The pool joins its workers before anything they read goes.
    if (bricksOwner)
        bricksOwner->onBrickChanged = nullptr;
    state.pathRequests = nullptr;
    pathRequestsOwner.reset();
    state.navigation = nullptr;
    navigationOwner.reset();
    state.bricks = nullptr;
    bricksOwner.reset();
    state.backgroundSaves = nullptr;
    backgroundSavesOwner.reset();
    if (vehiclesOwner)
        vehiclesOwner->clear();
    state.vehicles = nullptr;
    vehiclesOwner.reset();
    if (dynamicsOwner)
        dynamicsOwner->clear();
    if (staticsOwner)
        staticsOwner->clear();
    if (lightsOwner)
        lightsOwner->clear();
    if (emittersOwner)
        emittersOwner->clear();
    state.dynamics = nullptr;
    state.statics = nullptr;
    state.lights = nullptr;
    state.emitters = nullptr;
    dynamicsOwner.reset();
    staticsOwner.reset();
    lightsOwner.reset();
    emittersOwner.reset();
    state.dynamicTypes.clear();
    state.netTypes.clear();

    // A body that keeps the world alive must not step it into a server that is gone.
    if (state.world) {
        state.world->beforeSubstep = nullptr;
        state.world->afterSubstep = nullptr;
    }
    // The world goes with its last body.
    state.terrain.reset();
    state.world.reset();

    // Kicks every player with 1001.
    server.reset();
    state.endpoint = nullptr;

    // Last, the script state: its finalisers may call host functions, which find no server now.
    state.scripts = nullptr;
    state.lua = nullptr;
    scriptHost.reset();
}

} // namespace qvl::server

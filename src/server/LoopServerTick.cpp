// One server tick and the server's own broadcasts: tick statistics (13), world state (16) and
// the player list (47).
#include <algorithm>
#include <cmath>

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/AppearanceChoice.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/MovementRequests.h"
#include "server/ScriptEvents.h"
#include "server/ServerDecals.h"
#include "server/TickClock.h"
#include "server/VehicleOperations.h"
#include "server/VoiceRelay.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// Runs one server tick in a fixed order: statistics and broadcasts, incoming requests,
// replication, forces, the physics step, the work that follows from the step, then player movement
// and timed script calls. Replication comes before the step, so players are sent the state as it
// was before this tick's physics. A broadcast goes out when its dirty flag is set or its period
// has passed, and sending it resets both. Packets are written field by field, so the order of the
// writes is the wire format.
constexpr uint32_t statisticsPeriodMs = 1000;
constexpr uint32_t worldStatePeriodMs = 1000;
constexpr uint32_t playerListPeriodMs = 2000;
// The player list carries its length in one byte, so 255 is the most it can announce.
constexpr size_t mostListedPlayers = 255;

void writeColor(ByteWriter& writer, glm::vec3 const& color) {
    writer.writeF32(color.r);
    writer.writeF32(color.g);
    writer.writeF32(color.b);
}

} // namespace

// Does nothing without a valid server, so the methods called from here use the server pointer
// without testing it again.
void LoopServer::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    if (!server || !server->valid)
        return;
    TickClock tickTime;
    zone("broadcasts", true);
    countTick(elapsedMs);
    zone("broadcasts", false);
    scriptHost->startTick();

    // Time runs at timeScale: a 50 ms tick at scale 2 adds 0.1. The sum is not wrapped here.
    state.timeOfDay += static_cast<double>(elapsedMs) / 1000.0 * static_cast<double>(state.timeScale);
    // Kept below 100 by the remainder: 99.98 plus a 50 ms tick gives about 0.03.
    state.wavePhase = std::fmod(elapsedMs / 1000.0f + state.wavePhase, 100.0f);

    uint32_t now = serverTicksMS();
    zone("broadcasts", true);
    if (state.worldStateDirty || now - worldStateTicks > worldStatePeriodMs)
        broadcastWorldState();
    // The periodic resend needs a player to receive it. A dirty flag gets through even with nobody
    // connected, and the call then clears it.
    if (state.playerListDirty || (!state.clients.empty() && now - playerListTicks > playerListPeriodMs))
        broadcastPlayerList();
    zone("broadcasts", false);

    zone("requests", true);
    server->run();
    applyHeldAppearances(server.get(), state);
    zone("requests", false);
    pollFileServer();
    updateMasterServer(arguments, settings);
    pollMasterServer(settings);
    endQuietTalkers();
    zone("replication", true);
    // Must precede replicateObjects, which spends these budgets, and the byte log below it, which
    // would otherwise add up several ticks.
    startUpdateBudgets();
    replicateObjects();
    if (logUpdateBytes)
        logUpdateBytesSent();
    zone("replication", false);
    respawnBrickVehicles();

    zone("vehicles", true);
    updateVehicles(elapsedMs);
    zone("vehicles", false);
    // Water and ropes are handled before the step so that it works with their effect. updateRopes
    // also destroys ropes whose anchor is gone, so they take no part in it.
    applyWaterForces(elapsedMs);
    updateRopes();
    zone("step", true);
    state.world->step(elapsedMs);
    zone("step", false);
    zone("projectiles", true);
    // Follows the step so that it can take the hits gathered in pendingProjectileHits and test
    // contacts at the bodies' new positions.
    updateProjectiles();
    zone("projectiles", false);
    zone("vehiclesAfterStep", true);
    updateVehiclesAfterStep();
    zone("vehiclesAfterStep", false);
    playWaterSounds();
    // Emitters and lights come after the projectiles: one attached to a projectile destroyed above
    // can then be removed in the same tick, provided nothing else still holds that projectile.
    updateEmitters();
    updateLights();

    forwardLogToAdmins();
    zone("controllers", true);
    movePlayerBodies(elapsedMs);
    zone("controllers", false);
    updatePlayerAbilities();
    moveCursorSnaps();
    zone("scripts", true);
    // Saves written beside the ticks since the last one are logged and their scripts told.
    if (backgroundSavesOwner) {
        backgroundSavesOwner->deliverFinished();
        // Size and change count are read after the delivery, so they include whatever scripts did
        // to the bricks while being told.
        backgroundSavesOwner->expect(bricksOwner->size(), bricksOwner->changeCount());
    }
    scriptHost->runTimedCalls();
    zone("scripts", false);
}

void LoopServer::receiveUntil(double untilMs) {
    if (server)
        server->receiveUntil(untilMs, true);
}

// The qualified name selects the free function. Unqualified, the call would find this method and
// not the one that takes the state.
void LoopServer::endQuietTalkers() { server::endQuietTalkers(state); }

void LoopServer::countTick(float elapsedMs) {
    statsMaxMs = std::max(statsMaxMs, elapsedMs);
    // The tick is counted before the window is checked, so the mean below never divides by zero.
    // Twenty ticks that add up to 1000 ms give a mean of 50.
    statsTickCount += 1;
    statsMsSum += elapsedMs;
    uint32_t now = serverTicksMS();
    if (now - statsTicks <= statisticsPeriodMs)
        return;
    statsTicks = now;
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::serverPerformanceDetails));
    writer.writeF32(reportedMaxMs);
    writer.writeF32(statsMsSum / statsTickCount);
    server->broadcast(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
    statsTickCount = 0;
    statsMsSum = 0;
    // A packet carries the previous window's longest tick with this window's mean.
    reportedMaxMs = statsMaxMs;
    statsMaxMs = 0;
}

void LoopServer::replicateObjects() {
    // New, changed and removed objects, kind after kind, each spending what the kinds before it
    // left of every player's budget. Players that finish loading get every object.
    if (state.dynamics)
        state.dynamics->sendRecent();
    updateItems();
    if (state.statics)
        state.statics->sendRecent();
    if (state.lights)
        state.lights->sendRecent();
    if (state.emitters)
        state.emitters->sendRecent();
    zone("vehicleRecords", true);
    if (state.vehicles)
        state.vehicles->sendRecent();
    zone("vehicleRecords", false);
    if (state.ropes)
        state.ropes->sendRecent();
    sendNewVehicleBricks();
    if (state.bricks)
        state.bricks->sendRecent();
    streamBricks();
    sendNewDecals();
}

void LoopServer::sendNewDecals() { server::sendNewDecals(&state, server.get()); }

void LoopServer::movePlayerBodies(float elapsedMs) { moveControlledBodies(state, elapsedMs); }

void LoopServer::moveCursorSnaps() {
    if (!state.dynamics)
        return;
    for (auto const& dynamic : state.dynamics->objects) {
        // releaseSnapIfPlayerGone does work as well as testing: when it returns true the body
        // needs nothing more here.
        if (!dynamic->isSnapped() || dynamic->releaseSnapIfPlayerGone())
            continue;
        // A body snaps only to a player's connection.
        auto client = std::static_pointer_cast<network::JoinedClient>(dynamic->snapClient.lock());
        // An expired connection gives a null player, which ends in the unsnap below, as does a
        // player without controllers.
        ClientData const* player = client ? ClientData::of(client->clientData) : nullptr;
        if (player && !player->controllers.empty())
            dynamic->updateCursorSnapPosition(player->controllers.front().cameraPosition,
                                              player->controllers.front().lookDirection);
        else
            dynamic->unsnapFromCursor();
    }
}

void LoopServer::forwardLogToAdmins() {
    std::deque<loggerLine>* lines = Logger::getStorage();
    if (!lines)
        return;
    // The queue holds the newest line first; consoles append, so the oldest goes out first.
    if (uint64_t dropped = Logger::takeDroppedCount())
        server->updateAdminConsoles({false, false,
                                     std::to_string(dropped) + " lines before these came too fast for the console, the "
                                                               "server's log holds them"});
    for (auto line = lines->rbegin(); line != lines->rend(); ++line)
        server->updateAdminConsoles(*line);
    // Emptied after sending, so the next tick does not send the same lines again.
    lines->clear();
}

void LoopServer::broadcastWorldState() {
    state.worldStateDirty = false;
    worldStateTicks = serverTicksMS();
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::worldStateUpdate));
    writer.writeF64(state.timeOfDay);
    writer.writeF32(state.timeScale);
    writer.writeF32(state.waterLevel);
    writer.writeU8(state.hasWater ? 1 : 0);
    writer.writeF32(state.windStrength);
    writer.writeF32(state.windDirection);
    writer.writeF32(state.wavePhase);
    // Every phase adds four colors of three floats, 48 bytes, in the order sky, fog, sun, ambient.
    for (auto const& phase : state.phaseColors) {
        writeColor(writer, phase.skyColor);
        writeColor(writer, phase.fogColor);
        writeColor(writer, phase.sunColor);
        writeColor(writer, phase.ambientColor);
    }
    writer.writeF32(state.fogStart);
    writer.writeF32(state.fogEnd);
    writer.writeF32(state.fogHeight);
    writer.writeF32(state.weatherIntensity);
    // Only the low byte of the weather value travels.
    writer.writeU8(static_cast<uint8_t>(state.weather & 0xff));
    writer.writeF32(state.fogginess);
    server->broadcast(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
}

void LoopServer::broadcastPlayerList() {
    // Flag and time are reset before the test for an empty server; otherwise a dirty list with
    // nobody connected would bring the tick back here every time.
    state.playerListDirty = false;
    playerListTicks = serverTicksMS();
    if (state.clients.empty())
        return;
    // Players past the first 255 are left out. The count is written ahead of the entries, so the
    // loop has to write exactly that many.
    size_t count = std::min(state.clients.size(), mostListedPlayers);
    uint32_t now = serverTicksMS();
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::playerList));
    writer.writeU8(static_cast<uint8_t>(count));
    for (size_t index = 0; index < count; index++) {
        ClientData const& player = *state.clients[index];
        network::JoinedClient const* client = player.client.get();
        if (!client) {
            // A player without a client still takes an entry, because the count includes it. The
            // nine zero bytes fill the admin byte, two of ping, four of seconds and one for each
            // of the two strings.
            writer.writeU32(0xffffffffu);
            for (int zero = 0; zero < 9; zero++)
                writer.writeU8(0);
            continue;
        }
        writer.writeU32(client->netId);
        writer.writeU8(client->admin ? 1 : 0);
        uint32_t ping = client->peer ? client->peer->roundTripTime : 0;
        // Clamped before narrowing: a ping of 70000 is sent as 65535, where a bare cast would give
        // 4464.
        writer.writeU16(static_cast<uint16_t>(std::min<uint32_t>(ping, 65535)));
        // Whole seconds since joining, rounded down: 59999 ms is sent as 59.
        writer.writeU32((now - player.joinedMs) / 1000);
        writer.writeShortString(client->name);
        writer.writeShortString(player.scoreText);
    }
    server->broadcast(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
}

void LoopServer::sendNewVehicleBricks() { server::sendNewVehicleBricks(state); }

} // namespace qvl::server

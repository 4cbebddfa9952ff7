#include "BotWorld.h"

#include <algorithm>
#include <utility>

#include <enet/enet.h>

#include "client/packets/AddSimObjectTypePacket.h"
#include "client/packets/AddSimObjectsPacket.h"
#include "client/packets/DeleteSimObjectsPacket.h"
#include "client/packets/UpdateSimObjectsPacket.h"
#include "client/packets/VehicleBricksBrokenPacket.h"
#include "client/packets/VehicleBricksPacket.h"
#include "client/packets/VehicleDriverPacket.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::bot {

namespace {

// A packet's hold time: long enough for any join.
constexpr unsigned holdMs = 60000;

} // namespace

BotWorld::BotWorld(std::shared_ptr<simulation::PhysicsWorld> physics)
    : physics(physics ? std::move(physics) : std::make_shared<simulation::PhysicsWorld>()) {
    arguments.connectionStage = ConnectionStage::loading;
    // The appliers put the copies' bodies in the world the program data names (an in-process
    // server keeps its own).
    programData.physicsWorld = this->physics;
    // The number of snapshots a copy buffers, the player's setting at its default (a count, not
    // milliseconds: a target far above it stretches every interval tenfold once that many
    // updates came in, and the copies fall seconds behind).
    world.snapshotBufferMs = 4;
}

BotWorld::~BotWorld() {
    held.clear();
    world.leave();
}

void BotWorld::receive(std::span<unsigned char const> packet) {
    bool vehiclePacket = !packet.empty() && (packet[0] == wireId(ServerPacketId::vehicleBricks) ||
                                             packet[0] == wireId(ServerPacketId::vehicleDriver) ||
                                             packet[0] == wireId(ServerPacketId::vehicleBricksBroken));
    if (packet.empty() || ((packet[0] < wireId(ServerPacketId::addSimObjectType) ||
                            packet[0] > wireId(ServerPacketId::deleteSimObjects)) &&
                           !vehiclePacket))
        return;
    ENetPacket* copy = enet_packet_create(packet.data(), packet.size(), 0);
    if (!copy)
        return;
    std::unique_ptr<client::HeldServerPacket> made;
    switch (packet[0]) {
    case wireId(ServerPacketId::addSimObjectType):
        made = std::make_unique<client::AddSimObjectTypePacket>(holdMs, copy);
        break;
    case wireId(ServerPacketId::addSimObjects):
        made = std::make_unique<client::AddSimObjectsPacket>(holdMs, copy);
        break;
    case wireId(ServerPacketId::updateSimObjects):
        made = std::make_unique<client::UpdateSimObjectsPacket>(holdMs, copy);
        break;
    case wireId(ServerPacketId::vehicleBricks):
        made = std::make_unique<client::VehicleBricksPacket>(holdMs, copy);
        break;
    case wireId(ServerPacketId::vehicleDriver):
        made = std::make_unique<client::VehicleDriverPacket>(holdMs, copy);
        break;
    case wireId(ServerPacketId::vehicleBricksBroken):
        made = std::make_unique<client::VehicleBricksBrokenPacket>(holdMs, copy);
        break;
    default:
        made = std::make_unique<client::DeleteSimObjectsPacket>(holdMs, copy);
        break;
    }
    held.push_back(std::move(made));
    applyHeld();
    if (programData.allTypesReceived) {
        programData.allTypesReceived = false;
        typesComplete = true;
    }
}

void BotWorld::giveTypes(std::vector<std::shared_ptr<simulation::DynamicType>> types) {
    world.netTypes = std::move(types);
    typesComplete = true;
}

void BotWorld::enter() {
    if (entered())
        return;
    world.buildRegistries();
    arguments.connectionStage = ConnectionStage::inGame;
    applyHeld();
}

void BotWorld::advance() {
    double now = simulation::simulationNow();
    float elapsed = lastAdvanceMs < 0 ? 0.0f : static_cast<float>(std::max(0.0, now - lastAdvanceMs));
    lastAdvanceMs = now;
    if (!world.vehicles)
        return;
    for (auto const& vehicle : world.vehicles->objects)
        if (vehicle)
            vehicle->updateSnapshot(elapsed);
}

void BotWorld::applyHeld() {
    // In arrival order; a packet that cannot apply yet stays, and the ones behind it are tried.
    for (auto entry = held.begin(); entry != held.end();) {
        if ((*entry)->applyPacket(programData, world, arguments))
            entry = held.erase(entry);
        else
            ++entry;
    }
}

} // namespace qvl::bot

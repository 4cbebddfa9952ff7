#pragma once

// A headless client copy holding vehicles for the appliers of the vehicle packets, for the fuzzer
// and for the regression test that replays its corpus. Each input starts from the same copy:
// dynamics 0 to 2 (bodies to seat), vehicle 0 announced with 70 bricks and none yet, and vehicle 1
// finished with 12 bricks and two passenger seats.
// An input is a run of packets, each: a byte choosing the packet (34, 35, 38 or 5, the removal of
// objects, modulo 4), a little-endian 16-bit length (cut to what is left), then that many bytes
// after the type byte. A packet that cannot apply yet is held and tried again after each later
// one, as the client's frame retries it (at most 64 are held).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <enet/enet.h>

#include "FuzzSupport.h"
#include "HeldPackets.h"
#include "audio/AudioSystem.h"
#include "bricks/BrickHolder.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "tools/BrickDebris.h"
#include "vehicles/Vehicle.h"

namespace qvl::fuzz {

constexpr std::array<uint8_t, 4> fuzzedVehiclePackets = {
    wireId(ServerPacketId::vehicleBricks), wireId(ServerPacketId::vehicleDriver),
    wireId(ServerPacketId::vehicleBricksBroken), wireId(ServerPacketId::deleteSimObjects)};

class VehiclePacketWorld : public HeldPacketClient {
public:
    // Needs the game folder as working directory (for the cube model); the objects live in
    // `physics`, the client's world. `type` and `audio` outlive the copy (made once per process).
    VehiclePacketWorld(std::shared_ptr<simulation::DynamicType> const& type,
                       std::shared_ptr<audio::AudioSystem> const& audio,
                       std::shared_ptr<simulation::PhysicsWorld> physics) {
        programData.physicsWorld = std::move(physics);
        simulation.netTypes.push_back(type);
        simulation.buildRegistries();
        for (uint32_t id = 0; id < 3; id++)
            simulation.dynamics->createWithID(id, programData.physicsWorld, type, btVector3(float(id) * 4, 5, 0),
                                              btQuaternion(0, 0, 0, 1));
        simulation.bricks = std::make_unique<bricks::BrickHolder>(nullptr, &programData.brickTypes, nullptr);
        simulation.brickDebris =
            std::make_unique<tools::BrickDebris>(programData.physicsWorld, &programData.brickTypes);
        programData.audio = audio;

        auto gathering = simulation.vehicles->createWithID(0);
        gathering->brickCount = 70;
        gathering->seats.resize(1);
        auto finished = simulation.vehicles->createWithID(1);
        for (int index = 0; index < 12; index++) {
            bricks::Brick brick;
            brick.x = index % 4;
            brick.y = index / 4;
            brick.z = index % 3;
            finished->bricks.push_back(brick);
        }
        finished->brickCount = 12;
        finished->seats.resize(2);
        finished->hasDrawnTransform = true;
        finished->finishClient(programData.physicsWorld, &programData.brickTypes, nullptr, nullptr,
                               simulation.netTypes);
    }

    // Feeds one input (above); returns the number of packets handed to their appliers.
    size_t apply(uint8_t const* data, size_t size) {
        size_t handled = forEachFramed(data, size, [&](uint8_t selector, std::string const& body) {
            if (!applyOrHold(fuzzedVehiclePackets[selector % fuzzedVehiclePackets.size()], body))
                return false;
            // The frame moves every vehicle's drawn pose between packets.
            for (auto const& vehicle : simulation.vehicles->objects)
                vehicle->updateSnapshot(16.0f);
            return true;
        });
        return handled;
    }
};

} // namespace qvl::fuzz

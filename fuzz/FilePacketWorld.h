#pragma once

// A headless client waiting for files from its server, for the appliers of packets 36 (open the
// vehicle wrench dialog), 37 (a piece of a vehicle's file) and 46 (a piece of a brick save), for
// the fuzzer and for the regression test that replays its corpus. Each input starts from the
// same client: in game, in a game folder of its own (the working directory, made by the caller),
// with vehicle 5 in its world and records asked for vehicles 5 and 6 ("Saves/Vehicles/mycar.qvl",
// "Saves/Vehicles/other.qvl") and for brick saves 9 (with a picture) and 10 (without one,
// "Saves/w.qvl" and "Saves/x.qvl").
// An input is a run of packets, each: a byte choosing what comes (modulo 5: packet 36, 37 or 46,
// the player asking for every file again, or the stage going back to loading for the next
// packet), a little-endian 16-bit length (cut to what is left), then that many bytes after the
// type byte. A packet that cannot apply yet is held and tried again after each later one, as the
// client's frame retries it (at most 64 are held).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "HeldPackets.h"
#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "tools/WrenchDialog.h"
#include "ui/BrickSaveMenu.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"
#include "vehicles/Vehicle.h"

namespace qvl::fuzz {

constexpr std::array<uint8_t, 3> fuzzedFilePackets = {wireId(ServerPacketId::openVehicleWrench),
                                                      wireId(ServerPacketId::vehicleSaveData),
                                                      wireId(ServerPacketId::brickSaveData)};

class FilePacketWorld : public HeldPacketClient {
public:
    // `audio` outlives the client (made once per process).
    explicit FilePacketWorld(std::shared_ptr<audio::AudioSystem> const& audio) {
        simulation.buildRegistries();
        auto vehicle = simulation.vehicles->createWithID(5);
        vehicle->forwardAxis = glm::vec3(1, 0, 0);
        programData.audio = audio;
        programData.userInterface = std::make_shared<ui::UserInterface>(false);
        programData.wrenchDialog = std::make_shared<tools::WrenchDialog>();
        programData.vehicleLoader = std::make_shared<ui::VehicleLoader>();
        programData.brickSaveMenu =
            std::make_shared<ui::BrickSaveMenu>(&programData.brickTypes, &programData.printTypes);
        askAgain();
    }

    // What the client loop does when the player asks for every file again: each record empty
    // with its path (and picture).
    void askAgain() {
        simulation.pendingVehicleSaves[5] = {"Saves/Vehicles/mycar.qvl", {}, 0};
        simulation.pendingVehicleSaves[6] = {"Saves/Vehicles/other.qvl", {}, 0};
        // The picture the client's frame took, put into the save's info as it is.
        simulation.pendingBrickSaves[9] = {"Saves/w.qvl", std::string("\xFF\xD8\xFF\xE0 picture \xFF\xD9"), {}, 0};
        simulation.pendingBrickSaves[10] = {"Saves/x.qvl", {}, {}, 0};
    }

    // Feeds one input (above); returns the number of pieces taken.
    size_t apply(uint8_t const* data, size_t size) {
        return forEachFramed(data, size, [&](uint8_t selector, std::string const& body) {
            uint8_t const choice = selector % 5;
            if (choice == 3) {
                askAgain();
                return true;
            }
            if (choice == 4) {
                arguments.connectionStage = ConnectionStage::loading;
                return true;
            }
            if (!applyOrHold(fuzzedFilePackets[choice], body))
                return false;
            // The world loads: what was held applies in the next frame.
            arguments.connectionStage = ConnectionStage::inGame;
            retryHeld();
            return true;
        });
    }
};

} // namespace qvl::fuzz

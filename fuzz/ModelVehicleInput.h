#pragma once

// One input of the model vehicle fuzzer (FuzzSupport's framing): a piece whose selector is 4
// modulo 5 is a settings table for the headless server (ModelVehicleScriptWorld.h), every other
// piece goes to the client copy (VehicleAnimationCopy.h, its own selector the same byte).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ModelVehicleScriptWorld.h"
#include "VehicleAnimationCopy.h"

namespace qvl::fuzz {

struct ModelVehicleInputResult {
    size_t pieces = 0;      // pieces handed on
    size_t recordsRead = 0; // update records that fitted and were read
    size_t vehiclesMade = 0;
    bool sound = true; // the copy and the server stayed sound (see their checks)
};

inline ModelVehicleInputResult feedModelVehicleInput(uint8_t const* data, size_t size, VehicleAnimationCopy& copy,
                                                     ModelVehicleScriptWorld& server) {
    ModelVehicleInputResult result;
    result.pieces = forEachFramed(data, size, [&](uint8_t selector, std::string const& bytes) {
        if (selector % 5 == 4) {
            auto spawned = server.spawn(bytes);
            result.vehiclesMade += spawned.made;
            result.sound = result.sound && spawned.stackKept && spawned.finite;
        } else {
            result.recordsRead += copy.apply(selector, bytes);
            result.sound = result.sound && copy.sound();
        }
        return true;
    });
    return result;
}

} // namespace qvl::fuzz

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/ProtocolIds.h"

#include <glm/vec3.hpp>

namespace qvl::simulation {
struct PlayerController;
}

namespace qvl::network {

// Request 7, a player's movement inputs for one body it walks with, 30 bytes, little-endian:
// [7][uint32 dynamic id][input bits][look x y z][camera x y z], the six as plain float32. The
// client writes it for each of its controllers; the server stores it in the matching controller.
struct MovementInputsMessage {
    static constexpr unsigned char type = wireId(RequestId::movementInputs);
    static constexpr size_t size = 30;

    uint32_t dynamicId = 0;
    uint8_t bits = 0;       // as MovementKeys::bits
    glm::vec3 look{0.0f};   // the camera's view direction, not normalised
    glm::vec3 camera{0.0f}; // the camera's world position

    std::string write() const;
    // False, with nothing read, for a packet shorter than 30 bytes; bytes past 30 are ignored.
    bool read(std::span<unsigned char const> packet);
    // True when all six floats are finite numbers.
    bool finite() const;
};

// The client's request 7 for `controller` at `nowMs`, with its newest look and camera position;
// empty when nothing is due (PlayerController::inputsDue) or once the body is gone.
std::string makeMovementInputsPacket(simulation::PlayerController& controller, uint32_t nowMs);

} // namespace qvl::network

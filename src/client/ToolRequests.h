#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

struct _ENetPacket;

namespace qvl::bricks {
class Brick;
}

namespace qvl::client {

class Client;
struct ClientProgramData;
struct Simulation;

// Request 8 as a new reliable packet of 27 bytes: the point and direction of the click, the
// button bits (bit 0 left, 1 middle, 2 right) and the flags, whose bit 0 is set for a release
// (bit 1 a right press, bit 2 a left press).
_ENetPacket* makeMouseClickPacket(glm::vec3 point, glm::vec3 direction, unsigned char buttons, bool released,
                                  unsigned char flags);

// Puts the ghost brick where the camera looks (250 units out at most, past the own body);
// nothing without the client's physics world or a camera, or when the aim meets nothing. Whether
// it was put there.
bool spawnGhostFromCamera(ClientProgramData& data, Simulation& simulation);

// The requests that the player's keys, clicks and tools send. Each is sent only with a
// connection; without one nothing happens. All go reliable on channel 2 except the grab.
class ToolRequests {
public:
    static constexpr uint32_t uploadPieceBytes = 1100;
    // How far the player aims to build and paint, and to take a vehicle with the right button.
    static constexpr float buildReach = 250.0f;
    static constexpr float vehicleReach = 30.0f;

    static void sendClick(Client* client, glm::vec3 point, glm::vec3 direction, unsigned char buttons, bool released,
                          unsigned char flags);
    // Request 9: the brick's 23-byte record.
    static void sendPlant(Client* client, bricks::Brick const& brick);
    static void sendUndo(Client* client);
    // Request 14: where the camera is and looks.
    static void sendWrench(Client* client, glm::vec3 position, glm::vec3 direction);
    // Request 16, one byte, unsequenced on channel 4.
    static void sendGrab(Client* client);
    static void sendItemSelection(Client* client, bool hotbarOpen, int slot);
    static void sendDropItem(Client* client, int slot);
    // Request 19: the paint colour (red, green, blue, alpha from the lowest byte) and material.
    static void sendPaint(Client* client, uint32_t colour, int material);
    // Request 20: the box's lower and exclusive upper corner.
    static void sendSlice(Client* client, int32_t const lower[3], int32_t const upper[3]);
    static void sendPaintCan(Client* client, bool painting);
    static void sendSeatCycle(Client* client);
    // Request 34: 1 reload, 2 switch fire mode.
    static void sendKeyCommand(Client* client, uint8_t code);
    // Request 27: the free camera on or off, with the camera's position when given.
    static void sendFreeCamera(Client* client, bool on, glm::vec3 const* position);

    // The pieces of request 23 for one vehicle save: 1100 bytes of it each (the last shorter),
    // all with the same id, flag, total size and placement and each with its own offset. None
    // for an empty save.
    static std::vector<std::string> vehicleUploadPieces(uint32_t uploadId, bool asVehicle, std::string const& save,
                                                        glm::ivec3 placement);
};

} // namespace qvl::client

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

struct _ENetPacket;

namespace qvl {
class ByteWriter;
}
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

    static void sendClick(client::Client* client, glm::vec3 point, glm::vec3 direction, unsigned char buttons,
                          bool released, unsigned char flags);
    // Request 9 (plantBrick; bytes in core/ProtocolIds.h).
    static void sendPlant(client::Client* client, bricks::Brick const& brick);
    static void sendUndo(client::Client* client);
    // Request 14 (wrenchRequest; bytes in core/ProtocolIds.h): where the camera is and looks.
    static void sendWrench(client::Client* client, glm::vec3 position, glm::vec3 direction);
    // Request 16 (playerGrab; bytes in core/ProtocolIds.h), unsequenced on channel 4.
    static void sendGrab(client::Client* client);
    static void sendItemSelection(client::Client* client, bool hotbarOpen, int slot);
    static void sendDropItem(client::Client* client, int slot);
    // Request 19 (paintChoice; bytes in core/ProtocolIds.h): the paint colour and material.
    static void sendPaint(client::Client* client, uint32_t colour, int material);
    // The same request's bytes, for the join, which sends it on the handshake channel.
    static void writePaint(ByteWriter& out, uint32_t colour, int material);
    // Request 20 (sliceRequest; bytes in core/ProtocolIds.h): the box's lower and exclusive upper
    // corner.
    static void sendSlice(client::Client* client, int32_t const lower[3], int32_t const upper[3]);
    static void sendPaintCan(client::Client* client, bool painting);
    static void sendSeatCycle(client::Client* client);
    // Request 34 (keyCommand; bytes in core/ProtocolIds.h): 1 reload, 2 switch fire mode.
    static void sendKeyCommand(client::Client* client, uint8_t code);
    // Request 27 (freeCameraRequest; bytes in core/ProtocolIds.h): the free camera on or off, with
    // the camera's position when given.
    static void sendFreeCamera(client::Client* client, bool on, glm::vec3 const* position);

    // The pieces of request 23 for one vehicle save: 1100 bytes of it each (the last shorter),
    // all with the same id, flag, total size and placement and each with its own offset. None
    // for an empty save.
    static std::vector<std::string> vehicleUploadPieces(uint32_t uploadId, bool asVehicle, std::string const& save,
                                                        glm::ivec3 placement);
};

} // namespace qvl::client

/*
 * Turns the player's tool actions into request packets for the server. Each request is one id byte
 * from wireId followed by its fields in a fixed order, so the order of the write calls is the wire
 * format and must match what the receiver reads. Most requests are built in a ByteWriter and leave
 * through the local sendEvent. Placing the ghost brick is the exception: it sends nothing and
 * works only on the client's own physics world and camera.
 */
#include "client/ToolRequests.h"

#include <algorithm>

#include <enet/enet.h>

#include "bricks/BrickRecord.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/ControllerStep.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::client {

namespace {

void writeVec3(ByteWriter& out, glm::vec3 value) {
    out.writeF32(value.x);
    out.writeF32(value.y);
    out.writeF32(value.z);
}

// The null check lives here, so the callers build their packet first and need not ask whether
// there is a connection.
void sendEvent(Client* client, ByteWriter const& out) {
    if (client)
        client->send(out.data().data(), static_cast<unsigned>(out.size()), network::PacketChannel::events);
}

// Clamps before narrowing, so -1 becomes 0 and 300 becomes 255; a bare cast would turn them into
// 255 and 44, which are other slots.
uint8_t slotByte(int slot) { return static_cast<uint8_t>(std::clamp(slot, 0, 255)); }

} // namespace

// ENet copies the bytes when it creates the packet, so the local writer may go out of scope. The
// caller gets the new packet and has to hand it to a send or destroy it.
_ENetPacket* makeMouseClickPacket(glm::vec3 point, glm::vec3 direction, unsigned char buttons, bool released,
                                  unsigned char flags) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::clickDetails));
    writeVec3(out, point);
    writeVec3(out, direction);
    out.writeU8(buttons);
    // A release sets bit 0 on top of the given flags, so 4 becomes 5. A press passes the flags
    // through as they are, so the caller must leave bit 0 clear.
    out.writeU8(static_cast<uint8_t>(released ? flags | 1 : flags));
    return enet_packet_create(out.data().data(), out.size(), ENET_PACKET_FLAG_RELIABLE);
}

bool spawnGhostFromCamera(ClientProgramData& data, Simulation& simulation) {
    if (!data.physicsWorld || !simulation.camera)
        return false;
    glm::vec3 position = simulation.camera->getPosition();
    // The ray is buildReach long only if the camera's direction has length 1.
    glm::vec3 end = position + simulation.camera->getDirection() * ToolRequests::buildReach;
    // The shared pointer is held until the function returns, so the body handed to the raycast
    // stays alive during it. Without an own player the raycast gets a null body.
    std::shared_ptr<simulation::Dynamic> own = ControllerStep::getOwnPlayer(simulation);
    btVector3 hitPoint, hitNormal;
    if (!data.physicsWorld->doRaycast(btVector3(position.x, position.y, position.z), btVector3(end.x, end.y, end.z),
                                      own ? own->getBody() : nullptr, hitPoint, hitNormal, nullptr))
        return false;
    data.ghostBrick.spawnAt(glm::vec3(hitPoint.x(), hitPoint.y(), hitPoint.z()),
                            glm::vec3(hitNormal.x(), hitNormal.y(), hitNormal.z()));
    return true;
}

void ToolRequests::sendClick(Client* client, glm::vec3 point, glm::vec3 direction, unsigned char buttons, bool released,
                             unsigned char flags) {
    if (client)
        client->send(makeMouseClickPacket(point, direction, buttons, released, flags), network::PacketChannel::events);
}

void ToolRequests::sendPlant(Client* client, bricks::Brick const& brick) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::plantBrick));
    bricks::BrickRecord::write(brick, out);
    sendEvent(client, out);
}

void ToolRequests::sendUndo(Client* client) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::undoBrick));
    sendEvent(client, out);
}

void ToolRequests::sendWrench(Client* client, glm::vec3 position, glm::vec3 direction) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::wrenchRequest));
    writeVec3(out, position);
    writeVec3(out, direction);
    sendEvent(client, out);
}

// A single byte needs no ByteWriter, so this goes straight to the client and does its own null
// check.
void ToolRequests::sendGrab(Client* client) {
    char const grab = static_cast<char>(wireId(RequestId::playerGrab));
    if (client)
        client->send(&grab, 1, network::PacketChannel::controls);
}

void ToolRequests::sendItemSelection(Client* client, bool hotbarOpen, int slot) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::inventorySelect));
    out.writeBool(hotbarOpen);
    out.writeU8(slotByte(slot));
    sendEvent(client, out);
}

void ToolRequests::sendDropItem(Client* client, int slot) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::dropItemRequest));
    out.writeU8(slotByte(slot));
    sendEvent(client, out);
}

// Shared with sendPaint, so the join and a later change of paint can't differ in layout. The
// material keeps only its low eight bits and must therefore lie in 0 to 255.
void ToolRequests::writePaint(ByteWriter& out, uint32_t colour, int material) {
    out.writeU8(wireId(RequestId::paintChoice));
    out.writeU32(colour);
    out.writeU8(static_cast<uint8_t>(material));
}

void ToolRequests::sendPaint(Client* client, uint32_t colour, int material) {
    ByteWriter out;
    writePaint(out, colour, material);
    sendEvent(client, out);
}

void ToolRequests::sendSlice(Client* client, int32_t const lower[3], int32_t const upper[3]) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::sliceRequest));
    for (int axis = 0; axis < 3; axis++)
        out.writeI32(lower[axis]);
    for (int axis = 0; axis < 3; axis++)
        out.writeI32(upper[axis]);
    sendEvent(client, out);
}

void ToolRequests::sendPaintCan(Client* client, bool painting) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::paintCanRequest));
    out.writeBool(painting);
    sendEvent(client, out);
}

void ToolRequests::sendSeatCycle(Client* client) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::seatCycleRequest));
    sendEvent(client, out);
}

void ToolRequests::sendKeyCommand(Client* client, uint8_t code) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::keyCommand));
    out.writeU8(code);
    sendEvent(client, out);
}

// No field says whether a position follows: a null position just makes the packet shorter, so the
// receiver can tell only by the length.
void ToolRequests::sendFreeCamera(Client* client, bool on, glm::vec3 const* position) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::freeCameraRequest));
    out.writeBool(on);
    if (position)
        writeVec3(out, *position);
    sendEvent(client, out);
}

std::vector<std::string> ToolRequests::vehicleUploadPieces(uint32_t uploadId, bool asVehicle, std::string const& save,
                                                           glm::ivec3 placement) {
    std::vector<std::string> pieces;
    // A save of 2500 bytes gives offsets 0, 1100 and 2200 with lengths 1100, 1100 and 300. The
    // total size and offset travel as 32-bit numbers, so the save must stay below 4 GiB.
    for (size_t offset = 0; offset < save.size(); offset += uploadPieceBytes) {
        size_t length = std::min<size_t>(uploadPieceBytes, save.size() - offset);
        ByteWriter out;
        out.writeU8(wireId(RequestId::vehicleUpload));
        out.writeU32(uploadId);
        out.writeBool(asVehicle);
        out.writeU32(static_cast<uint32_t>(save.size()));
        out.writeU32(static_cast<uint32_t>(offset));
        out.writeI32(placement.x);
        out.writeI32(placement.y);
        out.writeI32(placement.z);
        out.writeBytes(save.data() + offset, length);
        pieces.push_back(out.data());
    }
    return pieces;
}

} // namespace qvl::client

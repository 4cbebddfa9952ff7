/*
 * Converts movement inputs to and from their fixed byte layout and builds the client's packet from
 * a controller. write and read walk the fields in the same order, so they must change together.
 * read accepts NaN and infinity; finite is a separate test to make afterwards.
 */
#include "network/MovementInputsMessage.h"

#include <cmath>

#include "core/ByteReader.h"
#include "simulation/Dynamic.h"
#include "simulation/PlayerController.h"

namespace qvl::network {

std::string MovementInputsMessage::write() const {
    ByteWriter out;
    out.writeU8(type);
    out.writeU32(dynamicId);
    out.writeU8(bits);
    for (glm::vec3 const* vector : {&look, &camera})
        for (int axis = 0; axis < 3; axis++)
            out.writeF32((*vector)[axis]);
    return out.take();
}

bool MovementInputsMessage::read(std::span<unsigned char const> packet) {
    if (packet.size() < size)
        return false;
    // The type byte is skipped without being compared. The other 29 bytes are the id (4), the bits
    // (1) and six floats (24).
    ByteReader reader(packet.subspan(1, size - 1));
    dynamicId = reader.readU32();
    bits = reader.readU8();
    for (glm::vec3* vector : {&look, &camera})
        for (int axis = 0; axis < 3; axis++)
            (*vector)[axis] = reader.readF32();
    return reader.ok();
}

bool MovementInputsMessage::finite() const {
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(look[axis]) || !std::isfinite(camera[axis]))
            return false;
    return true;
}

std::string makeMovementInputsPacket(simulation::PlayerController& controller, uint32_t nowMs) {
    if (!controller.inputsDue(nowMs))
        return {};
    // Holding the shared pointer keeps the body alive while its id is read.
    std::shared_ptr<simulation::Dynamic> body = controller.target.lock();
    if (!body)
        return {};
    MovementInputsMessage message;
    message.dynamicId = body->getID();
    message.bits = controller.keys().bits();
    message.look = controller.lookDirection;
    message.camera = controller.cameraPosition;
    return message.write();
}

} // namespace qvl::network

#include "client/packets/CameraSettingsPacket.h"

#include <cmath>

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

namespace {

// Three floats; false (`out` untouched) when one is not finite.
bool readVector(ByteReader& reader, glm::vec3& out) {
    glm::vec3 value;
    for (int axis = 0; axis < 3; axis++)
        value[axis] = reader.readF32();
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(value[axis]))
            return false;
    out = value;
    return true;
}

} // namespace

bool CameraSettingsPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                 ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint8_t bits = reader.readU8();
    bool bind = bits & 1, hasDirection = bits & 2, hasPosition = bits & 4, hasUp = (bits & 8) && !bind;
    render::Camera* camera = simulation.camera.get();
    std::shared_ptr<simulation::Dynamic> bound;
    if (bind) {
        // A binding held back until it is whole and its dynamic exists.
        if (!reader.has(8))
            return false;
        uint32_t id = reader.readU32();
        bound = simulation.dynamics ? simulation.dynamics->find(id) : nullptr;
        if (!bound)
            return false;
        float distance = reader.readF32();
        if (!std::isfinite(distance))
            return true;
        // Kept even when the packet then waits for a vector and expires.
        if (camera)
            camera->followDistanceScale = distance;
    }
    // Position, direction, then up: each waits until it is there.
    unsigned vectors = unsigned(hasPosition) + unsigned(hasDirection) + unsigned(hasUp);
    if (!reader.has(size_t(vectors) * 12))
        return false;
    glm::vec3 position{0.0f}, direction{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    if ((hasPosition && !readVector(reader, position)) || (hasDirection && !readVector(reader, direction)) ||
        (hasUp && !readVector(reader, up)))
        return true;
    if (!camera)
        return true;

    // The camera hides the model it follows in first person: the one it leaves shows again.
    if (auto previous = camera->target.lock(); previous && previous != bound && previous->modelInstance)
        previous->modelInstance->setHidden(false, false);
    if (bind) {
        camera->target = bound;
        camera->mouseLook = true;
    } else {
        camera->target.reset();
        camera->mouseLook = !hasDirection;
        if (hasDirection)
            camera->setDirection(direction);
    }
    camera->freeFlying = !hasPosition;
    if (hasPosition)
        camera->setPosition(position);
    camera->upFollowsTarget = !(bits & 8);
    if (hasUp)
        camera->setUp(up);
    return true;
}

} // namespace qvl::client

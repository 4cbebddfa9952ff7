/*
 * Applies a broken-bricks record to one vehicle: the bricks named by index leave the vehicle and
 * come back as flying debris with a few break sounds. A packet that comes too early returns false
 * and waits, while a malformed or outdated one returns true and is dropped. Brick copies and world
 * positions are collected first, then the vehicle loses the bricks, and only then are the debris
 * pieces spawned from the copies.
 */
#include "client/packets/VehicleBricksBrokenPacket.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "audio/AudioSystem.h"
#include "audio/SoundLocation.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "tools/BrickDebris.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

// Type byte 1, vehicle id 4, two brick counts 2 each, centre 12 and strength 4 make 25; two bytes
// per brick index follow.
constexpr size_t brokenHeaderBytes = 25;
constexpr unsigned maxBreakSounds = 6;
constexpr float maxDebrisRadius = 200.0f;

} // namespace

bool VehicleBricksBrokenPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                            ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.vehicles)
        return false;
    auto data = bytes();
    if (data.size() <= 24)
        return true;
    ByteReader reader(data);
    reader.skip(1);
    uint32_t id = reader.readU32();
    uint16_t countBefore = reader.readU16();
    uint16_t count = reader.readU16();
    glm::vec3 centre;
    centre.x = reader.readF32();
    centre.y = reader.readF32();
    centre.z = reader.readF32();
    float strength = reader.readF32();
    // The index list must fit before anything changes: a count of 3 needs 25 + 6 = 31 bytes.
    if (data.size() < brokenHeaderBytes + 2 * size_t{count}) {
        error("VehicleBricksBroken packet shorter than its brick count");
        return true;
    }
    auto vehicle = simulation.vehicles->find(id);
    if (!vehicle)
        return false;
    // Bricks are still arriving in batches, so the indices cannot be matched to the list yet.
    if (vehicle->bricks.size() < vehicle->brickCount)
        return false;
    // The indices only mean something against a list as long as the sender's was before the break.
    // With any other length they could name different bricks, so the packet is dropped.
    if (countBefore != vehicle->bricks.size())
        return true;
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !std::isfinite(strength)) {
        error("VehicleBricksBroken packet for vehicle " + std::to_string(id) +
              " with a centre or strength that is not a number");
        return true;
    }
    // The transform, the brick copies and their centres must be taken before removeBricks, because
    // the indices refer to the list as it stands before the removal.
    glm::mat4 toWorld = vehicle->getBrickTransform();
    std::vector<uint16_t> indices(count);
    std::vector<bricks::Brick> broken;
    std::vector<glm::vec3> centres;
    for (auto& index : indices) {
        index = reader.readU16();
        // An index past the end gives no debris but stays in the list handed to removeBricks.
        if (index >= vehicle->bricks.size())
            continue;
        bricks::Brick const& brick = vehicle->bricks[index];
        broken.push_back(brick);
        centres.push_back(glm::vec3(toWorld * glm::vec4(brick.center(), 1.0f)));
    }
    vehicle->removeBricks(indices, &programData.brickTypes);
    // The reach grows with the square root of the strength: 16 gives 2.5 * 4 = 10, and from 6400
    // on the cap of 200 holds. The absolute value keeps a negative strength from making the root
    // NaN.
    float radius = std::min(maxDebrisRadius, 2.5f * std::sqrt(std::fabs(strength)));
    for (size_t piece = 0; piece < broken.size(); piece++) {
        glm::vec3 const& place = centres[piece];
        if (simulation.brickDebris) {
            float distance = glm::length(place - centre);
            // The push falls off linearly to zero at the radius: at distance 4 of 10 the factor is
            // 0.6, so strength 16 adds a speed of 9.6 to the vehicle's own velocity. A zero
            // strength gives a zero radius, which must not be divided by.
            float factor = radius <= 0 ? 0.0f : std::clamp(1 - distance / radius, 0.0f, 1.0f);
            // A piece practically at the centre has no usable direction and goes straight up,
            // which also avoids dividing by a distance near zero.
            glm::vec3 direction = distance > 0.001f ? (place - centre) / distance : glm::vec3(0, 1, 0);
            glm::vec3 velocity = direction * strength * factor + vehicle->netVelocity;
            glm::quat const& turn = vehicle->drawnRotation;
            btTransform transform(btQuaternion(turn.x, turn.y, turn.z, turn.w), btVector3(place.x, place.y, place.z));
            simulation.brickDebris->spawn(broken[piece], transform, btVector3(velocity.x, velocity.y, velocity.z));
        }
        // The cap limits the sounds only; later pieces still become debris.
        if (piece < maxBreakSounds && programData.audio)
            programData.audio->playSound("BrickBreak", audio::SoundLocation::at(place), 1.0f, 1.0f);
    }
    return true;
}

} // namespace qvl::client

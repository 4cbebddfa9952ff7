/*
 * Removes the listed bricks from the client's world, optionally with debris and a breaking sound
 * for each. An unreadable message removes nothing, and ids with no brick here are passed over.
 */
#include "client/packets/RemoveBricksPacket.h"

#include <glm/vec3.hpp>

#include "audio/AudioSystem.h"
#include "bricks/BrickHolder.h"
#include "bricks/RemoveBricksMessage.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "tools/BrickDebris.h"

namespace qvl::client {

namespace {

// The middle of the brick's box in world units (x and z in studs, y in plates).
glm::vec3 centreOf(bricks::Brick const& brick) {
    // A plate is 0.4 units high: a brick at y 10 with height 3 has its middle at (10 + 1.5) * 0.4
    // = 4.6.
    return {float(brick.x) + float(brick.xExtent()) / 2.0f, (float(brick.y) + float(brick.height) / 2.0f) * 0.4f,
            float(brick.z) + float(brick.zExtent()) / 2.0f};
}

} // namespace

bool RemoveBricksPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                               ExecutableArguments const&) {
    ByteReader reader(bytes());
    bricks::RemoveBricksMessage message;
    if (!message.read(reader))
        return true;
    for (uint32_t id : message.ids) {
        bricks::Brick* brick = simulation.bricks->find(id);
        if (!brick)
            continue;
        // Debris and sound both use the brick, so they come before its removal; without a debris
        // system the sound is left out too.
        if (message.effect && simulation.brickDebris) {
            simulation.brickDebris->spawn(*brick);
            if (programData.audio)
                programData.audio->playSound("BrickBreak", audio::SoundLocation::at(centreOf(*brick)), 1.0f, 1.0f);
        }
        simulation.bricks->remove(brick, false);
    }
    return true;
}

} // namespace qvl::client

#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::simulation {

class Dynamic;
class Emitter;

// Moves one player body from eight input flags, a look direction and a camera position. Held by
// value in each player's list of controllers and in the server's list of script-driven bodies;
// the client keeps its own for prediction. Main thread only.
//
// So far the record alone: the movement step comes with player movement.
struct PlayerController {
    std::weak_ptr<Dynamic> target;             // the body this controller moves
    glm::quat facing{1.0f, 0.0f, 0.0f, 0.0f};  // heading about the vertical axis (w, x, y, z)
    bool onServer = false;
    bool isBot = false;
    bool firstPerson = false; // client only
    // The eight inputs, always in this order.
    bool jumpPressed = false;
    bool jumpHeld = false;
    bool forward = false;
    bool backward = false;
    bool left = false;
    bool right = false;
    bool jet = false;
    bool crawl = false;
    float crawlBlend = 0;      // 0 standing to 1 lying flat
    bool jetsEnabled = true;   // server: a copy of the player's
    float walkSpeedScale = 1.0f;
    std::array<std::weak_ptr<Emitter>, 2> jetEmitters; // server: the left and right jet flames
    glm::vec3 lookDirection{0.01f, 1.0f, 0.01f}; // as last given, not normalised
    glm::vec3 cameraPosition{0.0f};
    uint32_t lastSendMs = 0;   // client only
    unsigned char lastSentBits = 0; // client only
    bool jumped = false;
    uint32_t lastWaterJumpMs = 0;
    bool fastSend = false; // client only

    // The segment the player looks along, for what is under the cursor: from the camera position
    // to it plus the look direction (as stored, not normalised) times `maxDistance`. False when an
    // end is not finite (a camera as it came from outside, or a product past a float's range):
    // such a ray looks at nothing.
    bool cursorRay(float maxDistance, glm::vec3& from, glm::vec3& to) const {
        from = cameraPosition;
        to = cameraPosition + lookDirection * maxDistance;
        for (int axis = 0; axis < 3; axis++)
            if (!std::isfinite(from[axis]) || !std::isfinite(to[axis]))
                return false;
        return true;
    }
};

} // namespace qvl::simulation

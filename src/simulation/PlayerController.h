#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "simulation/WaterSurface.h"

#include <LinearMath/btQuaternion.h>
#include <LinearMath/btVector3.h>

namespace qvl::simulation {

class Dynamic;
class Emitter;
class PhysicsWorld;

// A body's collision box as it collides: half extents and centre offset, scaled by the model and
// by the dynamic's own scale.
struct CollisionBox {
    btVector3 half{0.5f, 0.5f, 0.5f};
    btVector3 offset{0, 0, 0};
};
// The box that movement steps with; the unit box for a type without a collision box. Navigation
// reads a bot's size from the same box.
CollisionBox collisionBoxOf(Dynamic const& body);

// The eight movement inputs, in the order they are always passed and stored.
struct MovementKeys {
    bool jumpPressed = false; // one frame on the client; an edge on the server
    bool jumpHeld = false;
    bool forward = false;
    bool backward = false;
    bool left = false;
    bool right = false;
    bool jet = false;
    bool crawl = false;

    // The input byte of request 7: bit 0 jump pressed, 1 forward, 2 backward, 3 left, 4 right,
    // 5 jump held, 6 jet, 7 crawl.
    uint8_t bits() const;
    static MovementKeys fromBits(uint8_t bits);
};

// Moves one player body from eight input flags, a look direction and a camera position: walks,
// turns, crawls, jumps, flies with jets, swims and steps up onto low obstacles. The server and
// the client's prediction run the same step, so a body moves alike on both sides. Held by value
// in each player's list of controllers and in the server's list of script-driven bodies; the
// client keeps its own. A step never creates or destroys anything. Main thread only.
struct PlayerController {
    // Stands for a world without water wherever a step needs a surface.
    static inline WaterSurface const noWater{};

    std::weak_ptr<Dynamic> target;            // the body this controller moves
    glm::quat facing{1.0f, 0.0f, 0.0f, 0.0f}; // heading about the vertical axis (w, x, y, z)
    bool onServer = false;
    bool isBot = false;
    bool firstPerson = false; // client only
    bool posed = false;       // client only: the prediction has put the body in its pose
    // The eight inputs, always in this order.
    bool jumpPressed = false;
    bool jumpHeld = false;
    bool forward = false;
    bool backward = false;
    bool left = false;
    bool right = false;
    bool jet = false;
    bool crawl = false;
    float crawlBlend = 0;    // 0 standing to 1 lying flat
    bool jetsEnabled = true; // server: a copy of the player's
    float walkSpeedScale = 1.0f;
    std::array<std::weak_ptr<Emitter>, 2> jetEmitters; // server: the left and right jet flames
    glm::vec3 lookDirection{0.01f, 1.0f, 0.01f};       // as last given, not normalised
    glm::vec3 cameraPosition{0.0f};
    uint32_t lastSendMs = 0;        // client only
    unsigned char lastSentBits = 0; // client only
    bool jumped = false;
    uint32_t lastWaterJumpMs = 0;
    bool fastSend = false; // client only

    // One movement step of `deltaMs` (clamped to 0..33; 0 stores the inputs, applies a pressed
    // jump and sets the walking flag and friction without moving anything) in `world`, the world
    // that holds the body. Returns true when the body is gone: the owner then erases this
    // controller. A body outside the physics world only stops its walking animation.
    bool control(PhysicsWorld& world, float deltaMs, glm::vec3 look, glm::vec3 camera, MovementKeys const& keys,
                 WaterSurface const& water);
    // The server's replay: marks the controller as stepped by the server and runs `control` with
    // the stored look, camera position and inputs.
    bool controlWithLastInput(PhysicsWorld& world, float deltaMs, WaterSurface const& water);

    MovementKeys keys() const;

    // Client: whether this controller's inputs go out at `nowMs` (network::makeMovementInputsPacket
    // writes them): a change of the input bits at once, unchanged inputs every 100 ms (30 ms with
    // `fastSend`). A yes counts as sent.
    bool inputsDue(uint32_t nowMs);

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

private:
    // What one movement step knows of its body as it begins (defined with `control`).
    struct Step;
    // The look seen from above: its unit direction in x and z ((0, 1) for a look straight up or
    // down) and the angle of that direction about the vertical axis.
    struct Heading {
        float x = 0.0f;
        float z = 1.0f;
        double yaw = 0.0;
    };

    // The pieces of `control`, in the order it runs them.
    void storeInputs(glm::vec3 const& look, glm::vec3 const& camera, MovementKeys const& keys);
    void jumpFrom(PhysicsWorld& world, Step const& step);
    static Heading headingOfLook(glm::vec3 const& look);
    void blendCrawl(PhysicsWorld& world, Step const& step, bool crawling);
    void fireJets(Step const& step, Heading const& view);
    void faceTheView(Step const& step, double yaw, btQuaternion const& tilt, float blendBefore);
    void walk(PhysicsWorld& world, Step const& step, btQuaternion const& heading, bool jetting);
};

} // namespace qvl::simulation

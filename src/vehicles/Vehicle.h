#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/SimObject.h"

namespace qvl::vehicles {

// A replicated vehicle built from bricks, with one rigid body that places the lights, emitters
// and rope ends fixed to it.
//
// Least form: an id (from SimObject) and a body pointer that is null until the vehicle is built.
// Building, records, steering and drawing come with the vehicles subsystem.
class Vehicle : public simulation::SimObject {
public:
    Vehicle() = default;
    ~Vehicle() override;

    void requestDestruction() override {}
    void onCreation() override {}
    unsigned getCreationPacketBytes() const override { return 0; }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char*) const override {}
    void addToUpdatePacket(unsigned char*) override {}

    // Advances the drawn pose between received snapshots; there are none in this form.
    void updateSnapshot(float) {}
    // The body's velocity; none (zero) before the vehicle is built.
    btVector3 getVelocity() const { return body ? body->getLinearVelocity() : btVector3(0, 0, 0); }

    // The vehicle's rigid body, null before the vehicle is built. Not owned here in this form.
    btRigidBody* getBody() const { return body; }
    btRigidBody* body = nullptr;

    // Seats and fittings that players' requests use. Least form: nothing fills them yet, so a
    // vehicle has no driver, no passenger seats, no headlight, horn or wheels.
    int32_t driver = -1;             // the driver's net id, -1 when none
    std::vector<int32_t> passengers; // per passenger seat its occupant's net id, -1 when free
    bool hasHeadlight = false;
    bool headlightOn = false;
    std::string hornSound; // empty: no horn
    unsigned wheelCount = 0;
    bool inWater = false;          // the water sounds' crossing state
    uint32_t lastWaterSoundMs = 0;

    // The free passenger seat nearest to the point, -1 when none. Least form: the first free one.
    int findFreeSeat(glm::vec3 const& point) const;
    // Turns the vehicle upright. Least form: nothing to turn before vehicles are built.
    void flipUpright() {}
    // Moves the vehicle's body (when it has one) to the position, at rest.
    void teleport(btVector3 const& position);
    // The brick whose vehicle spawn made it, -1 for none; a brick counts a vehicle as its own
    // only while this names it.
    int64_t spawnBrickId = -1;
    // The player who built the spawn brick, -1 for none.
    int32_t builder = -1;
    glm::vec4 paint{1.0f};
    // Set while the paint is the spawn brick's colour, which a repaint of the brick then follows.
    bool paintFollowsSpawnBrick = false;
};

} // namespace qvl::vehicles

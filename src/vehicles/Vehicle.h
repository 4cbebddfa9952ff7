#pragma once

#include <memory>

#include <btBulletDynamicsCommon.h>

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
};

} // namespace qvl::vehicles

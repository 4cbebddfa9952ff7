#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "network/ObjHolder.h"

namespace qvl::simulation {
class Dynamic;
class DynamicType;
class Emitter;
class Light;
class Rope;
class StaticObject;
} // namespace qvl::simulation
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::client {

// The client's copy of the networked world.
//
// Least form: the object registries (made once every object type has arrived), the received
// dynamic types and the bodies the server handed to this client. Time of day, weather, bricks,
// debris and decals come with the client loop.
struct Simulation {
    Simulation();
    ~Simulation();
    Simulation(Simulation const&) = delete;
    Simulation& operator=(Simulation const&) = delete;

    std::unique_ptr<network::ObjHolder<simulation::Dynamic>> dynamics;
    std::unique_ptr<network::ObjHolder<simulation::StaticObject>> staticObjects;
    std::unique_ptr<network::ObjHolder<simulation::Light>> lights;
    std::unique_ptr<network::ObjHolder<simulation::Emitter>> emitters;
    std::unique_ptr<network::ObjHolder<vehicles::Vehicle>> vehicles;
    std::unique_ptr<network::ObjHolder<simulation::Rope>> ropes;
    std::vector<std::shared_ptr<simulation::DynamicType>> netTypes;
    std::vector<std::shared_ptr<simulation::Dynamic>> controlledObjects;
    float snapshotBufferMs = 0;
    uint32_t objectPacketCount = 0;

    // Makes the six registries (once every announced type has arrived); the packets held for
    // the world can then apply.
    void buildRegistries();
    bool worldBuilt() const { return dynamics != nullptr; }
    // Leaving a server: the registries, the types and the controlled bodies go.
    void leave();
};

} // namespace qvl::client

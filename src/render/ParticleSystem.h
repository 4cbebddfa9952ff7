#pragma once

#include <vector>

#include "simulation/EmitterTypeData.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::render {

// The client's particle system: keeps the particle and emitter types of packet 26 by index and
// emits and draws the particles of every emitter.
//
// Least form: the two type tables, each type clamped as it is stored. Emission, simulation and
// drawing come with the world renderer.
class ParticleSystem {
public:
    // Stores a type under its index (the table grows as needed) and clamps its values.
    void setParticleType(unsigned short index, simulation::ParticleTypeData const& type);
    void setEmitterType(unsigned short index, simulation::EmitterTypeData const& type);

    // Null when no type was stored under that index.
    simulation::ParticleTypeData const* getParticleType(unsigned short index) const;
    simulation::EmitterTypeData const* getEmitterType(unsigned short index) const;

private:
    std::vector<simulation::ParticleTypeData> particleTypes;
    std::vector<bool> particleTypeSet;
    std::vector<simulation::EmitterTypeData> emitterTypes;
    std::vector<bool> emitterTypeSet;
};

} // namespace qvl::render

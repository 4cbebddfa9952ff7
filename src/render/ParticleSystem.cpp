#include "render/ParticleSystem.h"

namespace qvl::render {

namespace {

template <typename T>
void store(std::vector<T>& table, std::vector<bool>& set, unsigned short index, T const& type) {
    if (index >= table.size()) {
        table.resize(index + 1u);
        set.resize(index + 1u, false);
    }
    table[index] = type;
    table[index].clampValues();
    set[index] = true;
}

} // namespace

void ParticleSystem::setParticleType(unsigned short index, simulation::ParticleTypeData const& type) {
    store(particleTypes, particleTypeSet, index, type);
}

void ParticleSystem::setEmitterType(unsigned short index, simulation::EmitterTypeData const& type) {
    store(emitterTypes, emitterTypeSet, index, type);
}

simulation::ParticleTypeData const* ParticleSystem::getParticleType(unsigned short index) const {
    return index < particleTypes.size() && particleTypeSet[index] ? &particleTypes[index] : nullptr;
}

simulation::EmitterTypeData const* ParticleSystem::getEmitterType(unsigned short index) const {
    return index < emitterTypes.size() && emitterTypeSet[index] ? &emitterTypes[index] : nullptr;
}

} // namespace qvl::render

/*
 * Reads one particle type or emitter type and stores it in the particle system under the id the
 * server sent. The kind byte decides which of the two layouts follows the id.
 */
#include "client/packets/ParticleEmitterTypePacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "render/ParticleSystem.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::client {

bool ParticleEmitterTypePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                                      ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint8_t kind = reader.readU8();
    uint16_t id = reader.readU16();
    if (kind == 0) {
        simulation::ParticleTypeData type;
        // Parsed before the particle system is looked for, so a short packet is logged even when
        // there is nowhere to store the type.
        if (!type.read(reader)) {
            error("Particle type packet was too short");
            return true;
        }
        if (programData.particleSystem)
            programData.particleSystem->setParticleType(id, type);
    } else if (kind == 1) {
        simulation::EmitterTypeData type;
        if (!type.read(reader)) {
            error("Emitter type packet was too short");
            return true;
        }
        if (programData.particleSystem)
            programData.particleSystem->setEmitterType(id, type);
    }
    // A kind other than 0 or 1 also ends here, finished without a log line.
    return true;
}

} // namespace qvl::client

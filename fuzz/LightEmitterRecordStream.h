#pragma once

// Reads a stream of light, emitter, particle type and emitter type records the way a client
// meets them, for the fuzzer and for the regression test that replays its corpus: a tag byte
// (modulo 6: 0 light creation, 1 light update, 2 emitter creation, 3 emitter update, 4 particle
// type, 5 emitter type), then the record. Updates apply to the newest light or emitter. The
// first record that does not fit ends the stream, as it ends a packet.
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/ByteReader.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/Light.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::fuzz {

struct LightEmitterRecordResult {
    size_t records = 0;
    std::shared_ptr<simulation::Light> light;
    std::shared_ptr<simulation::Emitter> emitter;
    // Whether any value that reached an object or a clamped type was not finite.
    bool nonFinite = false;
};

inline bool allFinite(simulation::Light const& l) {
    float const values[] = {l.position.x,  l.position.y,  l.position.z,  l.colour.x,   l.colour.y,    l.colour.z,
                            l.brightness,  l.flicker,     l.blinkPeriod, l.blinkDepth, l.coronaWidth, l.direction.x,
                            l.direction.y, l.direction.z, l.coneAngle,   l.spin};
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

inline bool allFinite(simulation::Emitter const& e) {
    return std::isfinite(e.position.x) && std::isfinite(e.position.y) && std::isfinite(e.position.z) &&
           std::isfinite(e.aimRange) && std::isfinite(e.scale);
}

inline LightEmitterRecordResult readLightEmitterRecordStream(ByteReader& reader) {
    LightEmitterRecordResult result;
    while (reader.ok() && !reader.atEnd()) {
        unsigned char tag = reader.readU8() % 6;
        bool ok = false;
        if (tag == 0) {
            if (reader.has(4)) {
                uint32_t id = reader.readU32();
                result.light = simulation::Light::makeLocal(glm::vec3(0.0f));
                result.light->id = id;
                ok = result.light->readFromPacket(reader);
            }
        } else if (tag == 1) {
            ok = result.light && result.light->readFromPacket(reader);
        } else if (tag == 2) {
            uint32_t id = 0;
            result.emitter = simulation::Emitter::readCreationRecord(reader, id, 1000);
            ok = result.emitter != nullptr;
        } else if (tag == 3) {
            ok = result.emitter && result.emitter->readFromPacket(reader);
        } else if (tag == 4) {
            simulation::ParticleTypeData type;
            ok = type.read(reader);
            if (ok) {
                type.clampValues();
                glm::vec4 colour;
                float size;
                type.getKeys(0.5f, colour, size);
                if (!std::isfinite(size) || !std::isfinite(type.lifetimeMS))
                    result.nonFinite = true;
            }
        } else {
            simulation::EmitterTypeData type;
            ok = type.read(reader);
            if (ok) {
                type.clampValues();
                if (type.particles.size() > simulation::EmitterTypeData::maxParticleTypes ||
                    !std::isfinite(type.thetaMax))
                    result.nonFinite = true;
            }
        }
        if (!ok)
            break;
        if ((result.light && !allFinite(*result.light)) || (result.emitter && !allFinite(*result.emitter)))
            result.nonFinite = true;
        if (result.light) {
            // The client's per-frame use of a received light.
            result.light->getRenderedPosition(static_cast<unsigned>(result.records * 16));
            result.light->getRenderedDirection(static_cast<unsigned>(result.records * 16 + 1));
            if (!std::isfinite(result.light->getRange()))
                result.nonFinite = true;
        }
        result.records++;
    }
    return result;
}

} // namespace qvl::fuzz

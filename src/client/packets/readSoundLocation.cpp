#include "client/packets/readSoundLocation.h"

#include <cmath>

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

bool readSoundLocation(std::span<unsigned char const> packet, unsigned& offset, Simulation const& simulation,
                       audio::SoundLocation& location, bool& wait) {
    wait = false;
    ByteReader reader(packet);
    if (!reader.seek(offset) || !reader.has(1))
        return false;
    uint8_t kind = reader.readU8();
    offset++;
    switch (kind) {
    case 0:
        location = {};
        return true;
    case 1: {
        if (!reader.has(12))
            return false;
        glm::vec3 point;
        point.x = reader.readF32();
        point.y = reader.readF32();
        point.z = reader.readF32();
        offset += 12;
        // A sound at no real place would reach the sound engine as NaN.
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
            return false;
        location = audio::SoundLocation::at(point);
        return true;
    }
    case 2:
    case 3: {
        if (!reader.has(4))
            return false;
        uint32_t id = reader.readU32();
        offset += 4;
        if (kind == 2) {
            auto body = simulation.dynamics ? simulation.dynamics->find(id) : nullptr;
            wait = body == nullptr;
            if (body)
                location = audio::SoundLocation::on(body);
            return body != nullptr;
        }
        auto vehicle = simulation.vehicles ? simulation.vehicles->find(id) : nullptr;
        wait = vehicle == nullptr;
        if (vehicle)
            location = audio::SoundLocation::onVehicle(vehicle);
        return vehicle != nullptr;
    }
    default:
        return false;
    }
}

} // namespace qvl::client

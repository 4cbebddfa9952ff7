/*
 * Turns a location field of a packet into a place to play a sound, in two steps: decoding the
 * bytes, then looking up the object they name. The second step can be called alone with a record
 * already decoded.
 */
#include "client/packets/readSoundLocation.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

bool readSoundLocation(std::span<unsigned char const> packet, unsigned& offset, Simulation const& simulation,
                       audio::SoundLocation& location, bool& wait) {
    wait = false;
    ByteReader reader(packet);
    if (!reader.seek(offset))
        return false;
    network::SoundLocationWire wire;
    bool read = wire.read(reader);
    // The offset moves even after a failed read, and callers use it to find the data behind the
    // field. Only a failed seek leaves it as it was.
    offset = static_cast<unsigned>(reader.position());
    return read && resolveSoundLocation(wire, simulation, location, wait);
}

bool resolveSoundLocation(network::SoundLocationWire const& wire, Simulation const& simulation,
                          audio::SoundLocation& location, bool& wait) {
    // Cleared first, so a caller's old value cannot survive the paths that never set it.
    wait = false;
    switch (wire.kind) {
    case network::SoundLocationWire::listener:
        location = {};
        return true;
    case network::SoundLocationWire::point:
        location = audio::SoundLocation::at(wire.position);
        return true;
    case network::SoundLocationWire::dynamic: {
        // A missing container counts like a missing object: the result is false with wait set, so
        // the caller can try again later.
        auto body = simulation.dynamics ? simulation.dynamics->find(wire.objectId) : nullptr;
        wait = body == nullptr;
        if (body)
            location = audio::SoundLocation::on(body);
        return body != nullptr;
    }
    case network::SoundLocationWire::vehicle: {
        auto vehicle = simulation.vehicles ? simulation.vehicles->find(wire.objectId) : nullptr;
        wait = vehicle == nullptr;
        if (vehicle)
            location = audio::SoundLocation::onVehicle(vehicle);
        return vehicle != nullptr;
    }
    default:
        // An unknown kind will not resolve later either, so wait stays false.
        return false;
    }
}

} // namespace qvl::client

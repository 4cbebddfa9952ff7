#pragma once

#include <span>

#include "audio/SoundLocation.h"
#include "network/SoundMessages.h"

namespace qvl::client {

struct Simulation;

// Reads one sound location field at `offset` and moves the offset past what it read (the kind
// byte and an id even when it then fails). True with `location` filled; false with `wait` false
// when the field runs past the end or its kind is unknown; false with `wait` true when it names
// an object the client does not have yet.
bool readSoundLocation(std::span<unsigned char const> packet, unsigned& offset, Simulation const& simulation,
                       audio::SoundLocation& location, bool& wait);
// The place a location record names: true with `location` filled; false with `wait` true when it
// names an object the client does not have yet.
bool resolveSoundLocation(network::SoundLocationWire const& wire, Simulation const& simulation,
                          audio::SoundLocation& location, bool& wait);

} // namespace qvl::client

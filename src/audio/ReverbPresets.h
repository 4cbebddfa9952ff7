#pragma once

#include <string>

#include "audio/OpenAl.h"

namespace qvl::audio {

// The reverb of a space roomSize units across and `enclosure` (0 open ground .. 1 closed) shut in.
EFXEAXREVERBPROPERTIES reverbForSpace(float roomSize, float enclosure);
// Moves every float of `into` toward `toward` by `factor`; the decay HF limit switches at 0.5.
void blendReverb(EFXEAXREVERBPROPERTIES& into, EFXEAXREVERBPROPERTIES const& toward, float factor);
// A named preset (lower case, as the table names them); false when there is no such preset.
bool getReverbPreset(std::string const& name, EFXEAXREVERBPROPERTIES& out);
// What a listener under water hears: the "underwater" preset.
EFXEAXREVERBPROPERTIES const& underwaterReverb();

} // namespace qvl::audio

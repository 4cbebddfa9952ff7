#pragma once

#include <cstdint>
#include <glm/vec4.hpp>
#include <memory>

namespace qvl {

class SettingManager;

// Declares every setting of "Config/settings.txt" with its default, label, range or choices
// and tooltip. Stored values are kept (except network/snapshotbuffer, set back at every start);
// labels, ranges, choices and tooltips are renewed. `client` decides whether a missing
// gui/scaling is measured from the desktop.
void populateDefaults(std::shared_ptr<SettingManager> settings, bool client);

// The colour turned to `hueDegrees` (0 to 360), keeping its saturation, brightness and alpha.
glm::vec4 withHue(glm::vec4 color, float hueDegrees);

// The random hue of a first start: 360 times the generator's first output scaled to [0, 1).
float hueFromRandom(uint32_t generatorOutput);

// gui/scaling for a desktop of this size: 3 from 4k, 2 from 1440p, else 1.
int scalingForDesktop(int width, int height);

} // namespace qvl

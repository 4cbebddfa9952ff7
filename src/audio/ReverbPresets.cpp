/*
 * Produces EAX reverb settings as plain structs, either looked up by name in a fixed table or
 * computed from a room's size and enclosure, and blends one set into another. Named lookups go
 * through a map built from the table on first use, while the underwater preset is taken straight
 * from its row. Nothing here calls OpenAL or keeps state that changes after it is built, so
 * handing the result to an effect is the caller's job.
 */
#include "audio/ReverbPresets.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qvl::audio {

namespace {

// One row of the preset table; gain 0.3162, both pans at the origin and no room rolloff in all.
struct PresetRow {
    char const* name;
    // The rows fill these fields by position and they are all floats, so a changed order here, or
    // two swapped numbers in a row, would still compile and give a different reverb.
    float density, diffusion, gainHF, gainLF, decayTime, decayHFRatio, decayLFRatio, reflectionsGain, reflectionsDelay,
        lateReverbGain, lateReverbDelay, echoTime, echoDepth, modulationTime, modulationDepth, airAbsorptionGainHF,
        hfReference, lfReference;
    // Used as a flag, 0 or 1, which is why blendReverb switches it instead of mixing it.
    int decayHFLimit;
};

// Kept one row per preset, so that a column reads down the table.
// clang-format off
constexpr PresetRow presetRows[] = {
    {"generic", 1, 1, 0.8913f, 1, 1.49f, 0.83f, 1, 0.05f, 0.007f, 1.2589f, 0.011f, 0.25f, 0, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"paddedcell", 0.1715f, 1, 0.001f, 1, 0.17f, 0.1f, 1, 0.25f, 0.001f, 1.2691f, 0.002f, 0.25f, 0, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"auditorium", 1, 1, 0.5781f, 1, 4.32f, 0.59f, 1, 0.4032f, 0.02f, 0.717f, 0.03f, 0.25f, 0, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"concerthall", 1, 1, 0.5623f, 1, 3.92f, 0.7f, 1, 0.2427f, 0.02f, 0.9977f, 0.029f, 0.25f, 0, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"cave", 1, 1, 1, 1, 2.91f, 1.3f, 1, 0.5f, 0.015f, 0.7063f, 0.022f, 0.25f, 0, 0.25f, 0, 0.9943f, 5000, 250, 0},
    {"forest", 1, 0.3f, 0.0224f, 1, 1.49f, 0.54f, 1, 0.0525f, 0.162f, 0.7682f, 0.088f, 0.125f, 1, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"plain", 1, 0.21f, 0.1f, 1, 1.49f, 0.5f, 1, 0.0585f, 0.179f, 0.1089f, 0.1f, 0.25f, 1, 0.25f, 0, 0.9943f, 5000, 250, 1},
    {"underwater", 0.3645f, 1, 0.01f, 1, 1.49f, 0.1f, 1, 0.5963f, 0.007f, 7.0795f, 0.011f, 0.25f, 0, 1.18f, 0.348f, 0.9943f, 5000, 250, 1},
    {"drugged", 0.4287f, 0.5f, 1, 1, 8.39f, 1.39f, 1, 0.876f, 0.002f, 3.1081f, 0.03f, 0.25f, 0, 0.25f, 1, 0.9943f, 5000, 250, 0},
    {"dizzy", 0.3645f, 0.6f, 0.631f, 1, 17.23f, 0.56f, 1, 0.1392f, 0.02f, 0.4937f, 0.03f, 0.25f, 1, 0.81f, 0.31f, 0.9943f, 5000, 250, 0},
    {"psychotic", 0.0625f, 0.5f, 0.8404f, 1, 7.56f, 0.91f, 1, 0.4864f, 0.02f, 2.4378f, 0.03f, 0.25f, 0, 4, 1, 0.9943f, 5000, 250, 0},
    {"outhouse", 1, 0.82f, 0.1122f, 0.1585f, 1.38f, 0.38f, 0.35f, 0.8913f, 0.024f, 0.631f, 0.044f, 0.121f, 0.17f, 0.25f, 0, 0.9943f, 2854.4f, 107.5f, 0},
    {"heaven", 1, 0.94f, 0.7943f, 0.4467f, 5.04f, 1.12f, 0.56f, 0.2427f, 0.02f, 1.2589f, 0.029f, 0.25f, 0.08f, 2.742f, 0.05f, 0.9977f, 5000, 250, 1},
    {"hell", 1, 0.57f, 0.3548f, 0.4467f, 3.57f, 0.49f, 2, 0, 0.02f, 1.4125f, 0.03f, 0.11f, 0.04f, 2.109f, 0.52f, 0.9943f, 5000, 139.5f, 0},
    {"memory", 1, 0.85f, 0.631f, 0.3548f, 4.06f, 0.82f, 0.56f, 0.0398f, 0, 1.122f, 0, 0.25f, 0, 0.474f, 0.45f, 0.9886f, 5000, 250, 0},
    {"dustyroom", 0.3645f, 0.56f, 0.7943f, 0.7079f, 1.79f, 0.38f, 0.21f, 0.5012f, 0.002f, 1.2589f, 0.006f, 0.202f, 0.05f, 0.25f, 0, 0.9886f, 13046, 163.3f, 1},
    {"waterroom", 1, 0.7f, 0.4477f, 1, 1.51f, 1.25f, 1.14f, 0.8913f, 0.02f, 1.4125f, 0.03f, 0.179f, 0.15f, 0.895f, 0.19f, 0.992f, 5000, 250, 0},
    {"racer", 0.0832f, 0.8f, 1, 0.7943f, 0.17f, 2, 0.41f, 1.7783f, 0.007f, 0.7079f, 0.015f, 0.25f, 0, 0.25f, 0, 0.9943f, 10268.2f, 251, 1},
    {"tunnel", 1, 0.81f, 0.3981f, 0.8913f, 3.42f, 0.94f, 1.31f, 0.7079f, 0.051f, 0.7079f, 0.047f, 0.214f, 0.05f, 0.25f, 0, 0.9943f, 5000, 155.3f, 1},
};
// clang-format on

EFXEAXREVERBPROPERTIES fromRow(PresetRow const& row) {
    // The braces zero the whole struct. Both pan vectors rely on that, since no line below sets
    // them.
    EFXEAXREVERBPROPERTIES r{};
    r.flDensity = row.density;
    r.flDiffusion = row.diffusion;
    r.flGain = 0.3162f;
    r.flGainHF = row.gainHF;
    r.flGainLF = row.gainLF;
    r.flDecayTime = row.decayTime;
    r.flDecayHFRatio = row.decayHFRatio;
    r.flDecayLFRatio = row.decayLFRatio;
    r.flReflectionsGain = row.reflectionsGain;
    r.flReflectionsDelay = row.reflectionsDelay;
    r.flLateReverbGain = row.lateReverbGain;
    r.flLateReverbDelay = row.lateReverbDelay;
    r.flEchoTime = row.echoTime;
    r.flEchoDepth = row.echoDepth;
    r.flModulationTime = row.modulationTime;
    r.flModulationDepth = row.modulationDepth;
    r.flAirAbsorptionGainHF = row.airAbsorptionGainHF;
    r.flHFReference = row.hfReference;
    r.flLFReference = row.lfReference;
    r.flRoomRolloffFactor = 0;
    r.iDecayHFLimit = row.decayHFLimit;
    return r;
}

// The table is built once, on the first call, even if several threads arrive together, and is only
// read after that.
std::map<std::string, EFXEAXREVERBPROPERTIES> const& presets() {
    static std::map<std::string, EFXEAXREVERBPROPERTIES> const table = [] {
        std::map<std::string, EFXEAXREVERBPROPERTIES> built;
        // emplace keeps the first entry, so a second row with the same name would be ignored.
        for (PresetRow const& row : presetRows)
            built.emplace(row.name, fromRow(row));
        return built;
    }();
    return table;
}

// Doesn't clamp: a factor of 0.25 between 1 and 3 gives 1.5, and one outside 0 to 1 runs past the
// ends.
float mix(float from, float to, float factor) { return from + (to - from) * factor; }

} // namespace

EFXEAXREVERBPROPERTIES reverbForSpace(float roomSize, float enclosure) {
    // The floor keeps r above zero for the division 6 / r below, even for a room size of zero or
    // less.
    float r = std::max(0.5f * roomSize, 0.1f);
    float e = std::clamp(enclosure, 0.0f, 1.0f);
    EFXEAXREVERBPROPERTIES p{};
    // Reaches full density at r = 10.5, a room 21 across.
    p.flDensity = std::min(r / 15.0f + 0.3f, 1.0f);
    p.flDiffusion = 1;
    // Enclosure to the power 1.5, so half-open places stay fairly dry: 0.25 gives 0.0575 and 1
    // gives 0.32. Open ground keeps a trace of 0.02.
    p.flGain = 0.3f * e * std::sqrt(e) + 0.02f;
    p.flGainHF = 0.8913f;
    p.flGainLF = 1;
    // Grows with the room, while openness cuts it to as little as 40 percent: at r = 10 the decay
    // is 1.5 s when closed and 0.6 s in the open.
    p.flDecayTime = std::clamp((0.12f * r + 0.3f) * (0.6f * e + 0.4f), 0.1f, 20.0f);
    p.flDecayHFRatio = 0.83f;
    p.flDecayLFRatio = 1;
    // Early reflections weaken as the walls recede: full strength up to r = 6, 0.6 at r = 10, and
    // no less than 0.2 from r = 30 on.
    float k = std::clamp(6.0f / r, 0.2f, 1.0f);
    p.flReflectionsGain = std::clamp(1.2f * e * k + 0.05f, 0.0f, 3.16f);
    // Rises in proportion to r and meets its cap of 0.3 s at an r of about 51.
    p.flReflectionsDelay = std::clamp(2.0f * r / 343.0f, 0.0f, 0.3f);
    p.flLateReverbGain = (0.7f * e + 0.3f) * 1.2589f;
    // Half the reflection delay plus 5 ms, so it trails the first reflections only in small rooms;
    // the cap of 0.1 s is met at an r of about 33.
    p.flLateReverbDelay = std::clamp(r / 343.0f + 0.005f, 0.0f, 0.1f);
    p.flEchoTime = 0.25f;
    p.flEchoDepth = 0;
    p.flModulationTime = 0.25f;
    p.flModulationDepth = 0;
    p.flAirAbsorptionGainHF = 0.9943f;
    p.flHFReference = 5000;
    p.flLFReference = 250;
    p.flRoomRolloffFactor = 0;
    p.iDecayHFLimit = 1;
    return p;
}

// Changes `into` in place, so repeated calls approach the target by a share of what is left: with
// a factor of 0.5, a gap of 1 becomes 0.5, then 0.25. The two pointer lists let one loop treat all
// the float fields alike, and a field left out of them would keep its old value.
void blendReverb(EFXEAXREVERBPROPERTIES& into, EFXEAXREVERBPROPERTIES const& toward, float factor) {
    float* a[] = {&into.flDensity,
                  &into.flDiffusion,
                  &into.flGain,
                  &into.flGainHF,
                  &into.flGainLF,
                  &into.flDecayTime,
                  &into.flDecayHFRatio,
                  &into.flDecayLFRatio,
                  &into.flReflectionsGain,
                  &into.flReflectionsDelay,
                  &into.flReflectionsPan[0],
                  &into.flReflectionsPan[1],
                  &into.flReflectionsPan[2],
                  &into.flLateReverbGain,
                  &into.flLateReverbDelay,
                  &into.flLateReverbPan[0],
                  &into.flLateReverbPan[1],
                  &into.flLateReverbPan[2],
                  &into.flEchoTime,
                  &into.flEchoDepth,
                  &into.flModulationTime,
                  &into.flModulationDepth,
                  &into.flAirAbsorptionGainHF,
                  &into.flHFReference,
                  &into.flLFReference,
                  &into.flRoomRolloffFactor};
    // Must name the same fields in the same order as the list above. The loop takes its length
    // from that one and pairs the entries by index, so a missing entry here would mix unrelated
    // fields and read past the end.
    float const* b[] = {&toward.flDensity,
                        &toward.flDiffusion,
                        &toward.flGain,
                        &toward.flGainHF,
                        &toward.flGainLF,
                        &toward.flDecayTime,
                        &toward.flDecayHFRatio,
                        &toward.flDecayLFRatio,
                        &toward.flReflectionsGain,
                        &toward.flReflectionsDelay,
                        &toward.flReflectionsPan[0],
                        &toward.flReflectionsPan[1],
                        &toward.flReflectionsPan[2],
                        &toward.flLateReverbGain,
                        &toward.flLateReverbDelay,
                        &toward.flLateReverbPan[0],
                        &toward.flLateReverbPan[1],
                        &toward.flLateReverbPan[2],
                        &toward.flEchoTime,
                        &toward.flEchoDepth,
                        &toward.flModulationTime,
                        &toward.flModulationDepth,
                        &toward.flAirAbsorptionGainHF,
                        &toward.flHFReference,
                        &toward.flLFReference,
                        &toward.flRoomRolloffFactor};
    for (size_t i = 0; i < std::size(a); i++)
        *a[i] = mix(*a[i], *b[i], factor);
    if (factor >= 0.5f)
        into.iDecayHFLimit = toward.iDecayHFLimit;
}

// The match is exact, including case. On a miss `out` is left untouched, so a caller can keep its
// current settings there.
bool getReverbPreset(std::string const& name, EFXEAXREVERBPROPERTIES& out) {
    auto found = presets().find(name);
    if (found == presets().end())
        return false;
    out = found->second;
    return true;
}

// The row is picked by index, 7 counting from 0, so a row inserted above "underwater" or a
// reordering must change this number too. The returned reference stays valid for the rest of the
// program.
EFXEAXREVERBPROPERTIES const& underwaterReverb() {
    static EFXEAXREVERBPROPERTIES const underwater = fromRow(presetRows[7]);
    return underwater;
}

} // namespace qvl::audio

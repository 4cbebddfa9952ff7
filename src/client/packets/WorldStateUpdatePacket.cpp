/*
 * Replaces the client's environment state with the one the server sent. The required fields are
 * read into locals and checked together before the simulation is touched, so a bad packet leaves
 * the previous state whole. The weather kind and the fogginess are optional trailing fields with
 * fallbacks of their own, read only after that check.
 */
#include "client/packets/WorldStateUpdatePacket.h"

#include <algorithm>
#include <cmath>

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

namespace {

// One NaN or infinite component is enough to reject the colour.
bool finite(Simulation::Colour const& colour) {
    return std::all_of(colour.begin(), colour.end(), [](float value) { return std::isfinite(value); });
}

} // namespace

bool WorldStateUpdatePacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                   ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    double timeOfDay = reader.readF64();
    float timeScale = reader.readF32();
    float waterLevel = reader.readF32();
    bool waterEnabled = reader.readU8() != 0;
    float windStrength = reader.readF32();
    float windAngle = reader.readF32();
    float waveClock = reader.readF32();
    std::array<Simulation::DayPhase, 4> phases;
    // The reads must keep the wire order: phase by phase, and within each sky, fog, sun, ambient.
    for (auto& phase : phases)
        for (Simulation::Colour* colour : {&phase.sky, &phase.fog, &phase.sun, &phase.ambient})
            for (float& component : *colour)
                component = reader.readF32();
    float fogStart = reader.readF32();
    float fogEnd = reader.readF32();
    float fogHeight = reader.readF32();
    float intensity = reader.readF32();

    // The whole state or none of it: a NaN wave clock would never be corrected again (the
    // clock's jump test is false for NaN), and NaN water pushes NaN into every floating body.
    bool allFinite = std::isfinite(timeOfDay) && std::isfinite(timeScale) && std::isfinite(waterLevel) &&
                     std::isfinite(windStrength) && std::isfinite(windAngle) && std::isfinite(waveClock) &&
                     std::isfinite(fogStart) && std::isfinite(fogEnd) && std::isfinite(fogHeight) &&
                     std::isfinite(intensity);
    for (auto const& phase : phases)
        allFinite = allFinite && finite(phase.sky) && finite(phase.fog) && finite(phase.sun) && finite(phase.ambient);
    // This must come before the optional fields: it covers just the required ones, so a packet
    // ending after the intensity is still accepted.
    if (!reader.ok() || !allFinite)
        return true;

    simulation.timeOfDay = timeOfDay;
    simulation.worldStateReceived = true;
    simulation.timeScale = timeScale;
    simulation.waterLevel = waterLevel;
    simulation.waterEnabled = waterEnabled;
    // An out-of-range wind is pulled into 0 to 1, not rejected; 1.5 becomes 1.
    simulation.windStrength = std::clamp(windStrength, 0.0f, 1.0f);
    simulation.windAngle = windAngle;
    simulation.serverWaveClock = waveClock;
    simulation.serverWaveClockReceived = true;
    simulation.dayPhases = phases;
    simulation.fogStart = fogStart;
    simulation.fogEnd = fogEnd;
    simulation.fogHeight = fogHeight;

    // Without a usable kind byte the kind follows from the intensity: 0 or less gives kind 0, 0.4
    // gives kind 1, and 3 is cut to 1 with kind 1.
    int32_t kind = 0;
    if (intensity < 0) {
        intensity = 0;
    } else if (intensity > 1) {
        intensity = 1;
        kind = 1;
    } else {
        kind = intensity > 0 ? 1 : 0;
    }
    // A sent kind of 0 to 2 overrides the derived one, even at intensity 0; a 7 is read but leaves
    // the derived kind in place.
    if (reader.has(1)) {
        uint8_t sentKind = reader.readU8();
        if (sentKind < 3)
            kind = sentKind;
    }
    simulation.weatherIntensity = intensity;
    simulation.weatherKind = kind;

    // Reset first, so a packet without the field clears an earlier value. A negative or non-finite
    // value also ends as 0 without rejecting the rest, and 1.5 ends as 1.
    simulation.fogginess = 0;
    if (reader.has(4)) {
        float fogginess = reader.readF32();
        if (std::isfinite(fogginess) && fogginess >= 0)
            simulation.fogginess = std::min(fogginess, 1.0f);
    }
    return true;
}

} // namespace qvl::client

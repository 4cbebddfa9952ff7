#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {
class ByteReader;
}

namespace qvl::simulation {

// How an emitter throws particles: which particle types (up to 16), how often, how fast, in
// which directions and for how long. Scripts register these, packet 26 carries them and an
// Emitter names one by index.
struct EmitterTypeData {
    static constexpr size_t maxParticleTypes = 16;

    std::string name;
    std::string uiName;
    std::vector<uint16_t> particles;
    float ejectionPeriodMS = 100.0f;
    float periodVarianceMS = 0.0f;
    float ejectionVelocity = 2.0f;
    float velocityVariance = 1.0f;
    float ejectionOffset = 0.0f;
    float thetaMin = 0.0f;
    float thetaMax = 90.0f;
    float phiReferenceVel = 0.0f;
    float phiVariance = 360.0f;
    float lifetimeMS = 0.0f;
    bool useEmitterColors = false; // kept by the server, not part of the byte form

    // Appends the byte form (43 bytes plus the two texts and 2 per particle type sent; at most
    // 16 particle types are sent).
    void write(std::vector<unsigned char>& out) const;
    // Reads the record at `offset` and advances it; false as soon as a field does not fit (the
    // record is then partly filled and must not be used). Up to 255 particle types are accepted.
    bool read(unsigned char const* data, size_t length, size_t& offset);
    bool read(ByteReader& in);
    // Forces every value into its range; values that are not finite take their defaults.
    void clampValues();
};

} // namespace qvl::simulation

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qvl::test {

// What a client process plays, recorded by OpenAL Soft's wave writer at 48 kHz mono 16-bit into
// a file of the test's own: give the client `environment()`. The writer writes in real time as
// its mixer runs and fills in its sizes only when it closes, so the samples so far are read raw
// past its headers.
class WaveRecording {
public:
    static constexpr int rate = 48000;
    // The RIFF, "fmt " (extensible) and "data" headers.
    static constexpr size_t headerBytes = 12 + 8 + 40 + 8;

    WaveRecording();
    std::map<std::string, std::string> environment() const;
    std::filesystem::path const& file() const { return output; }
    size_t writtenSamples() const;
    std::vector<int16_t> samplesSoFar() const;

private:
    TempDir folder;
    std::filesystem::path output;
};

// The energy of one frequency in `count` samples from `from` on (Goertzel), per sample.
double energyAt(std::vector<int16_t> const& samples, size_t from, size_t count, double hertz, int rate);

} // namespace qvl::test

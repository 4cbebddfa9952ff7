/*
 * Points OpenAL Soft at a wave file through a configuration written into a temporary folder, then
 * reads that file back while it may still be growing. Tests pass the environment to a client, poll
 * the sample count and measure tones with energyAt.
 */
#include "support/WaveRecording.h"

#include <cmath>
#include <system_error>

namespace qvl::test {

WaveRecording::WaveRecording() : output(folder.path() / "heard.wav") {
    writeFile(folder.path() / "alsoft.conf", "[general]\nfrequency = 48000\nchannels = mono\n"
                                             "sample-type = int16\n[wave]\nfile = " +
                                                 output.string() + "\n");
}

std::map<std::string, std::string> WaveRecording::environment() const {
    return {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", (folder.path() / "alsoft.conf").string()}};
}

size_t WaveRecording::writtenSamples() const {
    std::error_code error;
    auto size = std::filesystem::file_size(output, error);
    // A missing file or unfinished header counts as no samples; 168 bytes give (168 - 68) / 2 =
    // 50.
    return error || size < headerBytes ? 0 : (size - headerBytes) / 2;
}

std::vector<int16_t> WaveRecording::samplesSoFar() const {
    std::string bytes = readFile(output);
    std::vector<int16_t> samples;
    // Low byte first; a trailing half sample is left out.
    for (size_t at = headerBytes; at + 1 < bytes.size(); at += 2)
        samples.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8));
    return samples;
}

double energyAt(std::vector<int16_t> const& samples, size_t from, size_t count, double hertz, int rate) {
    // Goertzel's recurrence keeps just two past values, so no full transform is needed.
    double w = 2 * M_PI * hertz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < samples.size(); i++) {
        double s0 = samples[i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(count);
}

} // namespace qvl::test

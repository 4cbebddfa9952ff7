#pragma once

// Helpers of the sound tests: sound files written here (independent of the game's reader),
// OpenAL Soft's loopback device rendering on demand, and the energy of one frequency.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/AudioSystem.h"
#include "support/TestSupport.h"

namespace qvl::audio::test {

constexpr int loopbackRate = 48000;

// A 16-bit PCM WAV of the given interleaved samples.
inline void writeWav16(std::filesystem::path const& path, std::vector<int16_t> const& samples, int channels, int rate) {
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; i++)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string file = "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
                       le(rate, 4) + le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" +
                       le(dataBytes, 4);
    for (int16_t sample : samples)
        file += le(static_cast<uint16_t>(sample), 2);
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    qvl::test::writeFile(path, file);
}

inline std::vector<int16_t> tone(float hertz, float seconds, int rate, float amplitude = 0.5f) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * static_cast<float>(rate)));
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] =
            static_cast<int16_t>(32767.0 * amplitude * std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / rate));
    return samples;
}

inline std::vector<int16_t> whiteNoise(float seconds, int rate, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-16000, 16000);
    std::vector<int16_t> samples(static_cast<size_t>(seconds * static_cast<float>(rate)));
    for (int16_t& sample : samples)
        sample = static_cast<int16_t>(value(random));
    return samples;
}

// The energy of one frequency in a block of samples (Goertzel), per sample.
inline double energyAt(std::vector<float> const& samples, double hertz, int rate = loopbackRate) {
    double w = 2 * M_PI * hertz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(samples.size());
}

// OpenAL Soft's loopback device, 48000 Hz stereo 16-bit, as the engine's output.
inline AudioSystem::OutputDevice openLoopback() {
    return {alcLoopbackOpenDeviceSOFT(nullptr),
            {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY,
             loopbackRate, 0}};
}

// One rendered block, each channel -1..1.
struct Stereo {
    std::vector<float> left, right;
};

// Renders `frames` frames of the loopback device's two channels.
inline Stereo renderStereo(AudioSystem& audio, int frames) {
    std::vector<int16_t> interleaved(static_cast<size_t>(frames) * 2);
    alcRenderSamplesSOFT(audio.getDevice(), interleaved.data(), frames);
    Stereo out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
    for (size_t i = 0; i < static_cast<size_t>(frames); i++) {
        out.left[i] = interleaved[2 * i] / 32768.0f;
        out.right[i] = interleaved[2 * i + 1] / 32768.0f;
    }
    return out;
}

// Renders `frames` frames and returns the left and right channels mixed to mono, -1..1.
inline std::vector<float> render(AudioSystem& audio, int frames) {
    Stereo stereo = renderStereo(audio, frames);
    std::vector<float> mono(stereo.left.size());
    for (size_t i = 0; i < mono.size(); i++)
        mono[i] = (stereo.left[i] + stereo.right[i]) / 2.0f;
    return mono;
}

// The frequency of the strongest energy between `from` and `to` Hz, in 1 Hz steps.
inline double peakFrequency(std::vector<float> const& samples, double from, double to) {
    double best = from, bestEnergy = -1;
    for (double f = from; f <= to; f += 1) {
        double e = energyAt(samples, f);
        if (e > bestEnergy) {
            bestEnergy = e;
            best = f;
        }
    }
    return best;
}

} // namespace qvl::audio::test

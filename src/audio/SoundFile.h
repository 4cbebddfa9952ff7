#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::audio {

// The most interleaved samples one sound may decode to (128 MiB of 16-bit samples: about 11
// minutes of 48 kHz stereo). A server may offer files of 64 MiB, and a low-rate Ogg or MP3 of
// that size would otherwise decode to gigabytes.
inline constexpr size_t maxSoundSamples = size_t(1) << 26;

// Decodes a ".wav", ".ogg" or ".mp3" file (chosen by the text after the path's last dot, in any
// case) into interleaved signed 16-bit samples at the file's own rate. True for one or two
// channels and at least one sample; false after one logged error (unsupported extension, a file
// the decoder cannot read, too long, more than two channels or no audio), `samples` then empty.
bool decodeSoundFile(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate);

// The same within `room` samples (fewer than maxSoundSamples): a file longer than that is refused
// from its announced length before its data is read, or as soon as decoding passes it, with
// `noRoom` set and nothing logged, so a caller holding a shared budget reports it in its own words.
bool decodeSoundFile(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate,
                     size_t room, bool& noRoom);

// What one decoding gave, logging nothing, so that a worker thread may decode and the main thread
// log. `problem` holds the line the logging decodeSoundFile would log; `noRoom` as there.
struct DecodedSound {
    std::vector<int16_t> samples;
    int channels = 0;
    int sampleRate = 0;
    bool noRoom = false;
    std::string problem;
    bool ok() const { return problem.empty() && !noRoom; }
};

// Set from another thread to end a decoding early (as a failure); null never stops.
using StopFlag = std::atomic<bool> const*;

DecodedSound decodeSoundQuietly(std::string const& path, size_t room = maxSoundSamples, StopFlag stop = nullptr);

} // namespace qvl::audio

#pragma once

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

} // namespace qvl::audio

// libFuzzer target: the game's own ".wav" reader and the length checks of decodeSoundFile on any
// bytes. A decoded sound must be mono or stereo, whole frames, and within the length limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "audio/SoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static bool const silenced = (qvl::fuzz::silenceLog(), true);
    (void)silenced;
    // The decoder reads a file: each input is written to one in a folder of the run's own.
    static qvl::fuzz::ScratchFolder folder;
    static std::string const path = (folder.make("qvl-fuzz-sound") / "input.wav").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    bool decoded = qvl::audio::decodeSoundFile(path, samples, channels, rate);
    if (decoded && (channels < 1 || channels > 2 || samples.empty() || samples.size() % static_cast<size_t>(channels) ||
                    samples.size() > qvl::audio::maxSoundSamples || rate < 1))
        std::abort();
    if (!decoded && !samples.empty())
        std::abort();
    return 0;
}

// qvl-inspect sound FILE: a ".wav", ".ogg" or ".mp3" as the game decodes it.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Inspect.h"
#include "audio/SoundFile.h"
#include "core/Logger.h"

int inspectSound(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect sound FILE\n");
        return 2;
    }
    std::vector<std::string> problems;
    auto previous = qvl::error;
    // The decoder's errors are gathered for printing instead of being logged. The hook refers to a
    // local vector, so the previous one must be back in place before this function returns.
    qvl::error = [&problems](std::string const& line) { problems.push_back(line); };
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    bool decoded = qvl::audio::decodeSoundFile(arguments[0], samples, channels, rate);
    qvl::error = previous;
    if (!decoded) {
        for (std::string const& problem : problems)
            std::printf("error: %s\n", problem.c_str());
        return 1;
    }
    std::printf("channels: %d\n", channels);
    std::printf("rate: %d\n", rate);
    // A frame is one sample for each channel: 88200 samples in 2 channels make 44100 frames. The
    // division needs a channel count above zero, so it comes after the failure return.
    std::printf("frames: %zu\n", samples.size() / static_cast<size_t>(channels));
    return 0;
}

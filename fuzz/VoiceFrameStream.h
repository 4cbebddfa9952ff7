#pragma once

// Feeds arbitrary bytes to voice chat as relayed frames, the way server packet 23 hands them
// over, on OpenAL Soft's loopback device with a clock that the stream moves. Framing, repeated to
// the end: talker (1 byte, 16 talkers), flags (1), sequence number (2), clock step in ms (1),
// frame length (1, at most what is left), the frame. After each record voice chat runs a frame
// and the device renders 20 ms, so decoding, buffering, releasing and forgetting all happen.
// The fuzz target and the corpus regression test share it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"

namespace qvl::fuzz {

class VoiceFrameStream {
public:
    VoiceFrameStream()
        : audio(std::make_shared<audio::AudioSystem>([] {
              return audio::AudioSystem::OutputDevice{alcLoopbackOpenDeviceSOFT(nullptr),
                                                      {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                                       ALC_SHORT_SOFT, ALC_FREQUENCY, 48000, 0}};
          })),
          chat(audio, nullptr) {
        chat.ticks = [this] { return now; };
    }

    void run(uint8_t const* data, size_t size) {
        size_t at = 0;
        while (at + 6 <= size) {
            uint32_t talker = data[at] % 16;
            uint8_t flags = data[at + 1];
            auto sequence = static_cast<uint16_t>(data[at + 2] | (data[at + 3] << 8));
            now += data[at + 4] * 8u;
            size_t length = std::min<size_t>(data[at + 5], size - at - 6);
            at += 6;
            chat.receive(talker, flags, sequence, audio::SoundLocation::at({float(talker), 0, 0}), data + at,
                         static_cast<uint32_t>(length));
            at += length;
            chat.update(false, nullptr, 20);
            alcRenderSamplesSOFT(audio->getDevice(), rendered.data(), 960);
            check();
        }
        chat.clear();
        check();
    }

    // What must hold whatever arrived: bounded buffers and voice sources that belong to talkers.
    void check() {
        int voices = 0;
        for (auto const& [id, talker] : chat.talkers) {
            if (talker.frames.size() > 8 || audio->queuedVoiceBuffers(talker.voice) > 8)
                std::abort();
            voices += talker.voice >= 0;
        }
        int open = 0;
        for (bool used : audio->voiceSourceUsed)
            open += used;
        if (open != voices || audio->voiceBuffers.size() > 64)
            std::abort();
        mostVoices = std::max(mostVoices, voices);
    }

    std::shared_ptr<audio::AudioSystem> audio;
    audio::VoiceChat chat;
    uint32_t now = 1000;
    int mostVoices = 0; // the most talkers playing at once, so a test sees that voices were played
    std::vector<int16_t> rendered = std::vector<int16_t>(960);
};

} // namespace qvl::fuzz

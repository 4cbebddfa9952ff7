#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvl::audio {

class AudioSystem;

// Voice capture and the playback of other players' voices.
//
// Least form: it captures and plays nothing; it keeps what the server tells it (talkers' names,
// the server's mute) so that the voice packets have their store, and what the client sets.
class VoiceChat {
public:
    // Called for each encoded frame while talking (kind 0, its sequence number, bytes, length)
    // and once when talking ends (kind 1, no bytes).
    using Sender = std::function<void(uint8_t kind, uint16_t sequence, unsigned char const* bytes, uint32_t length)>;

    VoiceChat() = default;
    explicit VoiceChat(std::shared_ptr<AudioSystem> audio) : audio(std::move(audio)) {}

    void setTalkerName(uint32_t talker, std::string const& name) { talkerNames[talker] = name; }
    // The capture device (empty: the default) and its volume.
    void setMicrophone(std::string const& device, float volume) {
        microphone = device;
        microphoneVolume = volume;
    }
    // The capture devices there are; none while nothing is captured.
    std::vector<std::string> listMicrophones() const { return {}; }
    // Captures and encodes while `talking`; nothing is captured, so nothing is ever sent.
    void update(bool talking, Sender const& sender, float milliseconds);
    // A problem with the microphone to show the player, once; false when there is none.
    bool takeMicrophoneProblem(std::string& problem);
    // Leaving a game: every talker goes and the server's mute ends.
    void clear() {
        talkerNames.clear();
        serverMuted = false;
    }

    std::shared_ptr<AudioSystem> audio;
    std::map<uint32_t, std::string> talkerNames;
    bool serverMuted = false;
    std::string microphone;
    float microphoneVolume = 1;
    bool transmitting = false;
    uint16_t sentFrames = 0; // the sequence number of the next frame
};

} // namespace qvl::audio

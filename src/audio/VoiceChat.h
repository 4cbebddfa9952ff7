#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "audio/SoundLocation.h"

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

    // One voice frame relayed by the server, as it was handed over.
    struct ReceivedFrame {
        uint32_t talker = 0;
        uint8_t flags = 0;
        uint16_t sequence = 0;
        SoundLocation location;
        std::vector<unsigned char> bytes;
    };
    static constexpr size_t maxReceivedFrames = 64;
    // The longest frame Opus can make (RFC 6716): anything longer is no voice, and a server could
    // otherwise have every kept frame hold a packet of any size.
    static constexpr uint32_t maxFrameBytes = 1275;
    // Talkers are players of one server; a server may not make the client remember more.
    static constexpr size_t maxTalkers = 256;

    // Names a talker. False, keeping nothing, for a new talker once maxTalkers are named.
    bool setTalkerName(uint32_t talker, std::string const& name);
    // A talker's frame to decode and play where the location says. Least form: kept, the
    // oldest dropped first beyond maxReceivedFrames. False, keeping nothing, for a frame longer
    // than maxFrameBytes.
    bool receive(uint32_t talker, uint8_t flags, uint16_t sequence, SoundLocation const& location,
                 unsigned char const* bytes, uint32_t length);
    // The ids of the dynamics whose voices are heard at the moment.
    std::set<uint32_t> const& getSpeakingDynamics() const { return speakingDynamics; }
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
        receivedFrames.clear();
        speakingDynamics.clear();
    }

    std::shared_ptr<AudioSystem> audio;
    std::map<uint32_t, std::string> talkerNames;
    bool serverMuted = false;
    std::string microphone;
    float microphoneVolume = 1;
    bool transmitting = false;
    uint16_t sentFrames = 0; // the sequence number of the next frame
    std::vector<ReceivedFrame> receivedFrames;
    std::set<uint32_t> speakingDynamics; // nothing is played in this form: set by whoever hears
};

} // namespace qvl::audio

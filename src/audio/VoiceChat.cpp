#include "audio/VoiceChat.h"

namespace qvl::audio {

void VoiceChat::update(bool talking, Sender const&, float) {
    // Nothing is captured: talking only shows as transmitting, and no frame is ever encoded.
    transmitting = talking && !serverMuted;
}

bool VoiceChat::setTalkerName(uint32_t talker, std::string const& name) {
    auto known = talkerNames.find(talker);
    if (known != talkerNames.end()) {
        known->second = name;
        return true;
    }
    if (talkerNames.size() >= maxTalkers)
        return false;
    talkerNames.emplace(talker, name);
    return true;
}

bool VoiceChat::receive(uint32_t talker, uint8_t flags, uint16_t sequence, SoundLocation const& location,
                        unsigned char const* bytes, uint32_t length) {
    if (length > maxFrameBytes)
        return false;
    if (receivedFrames.size() >= maxReceivedFrames)
        receivedFrames.erase(receivedFrames.begin());
    ReceivedFrame frame{talker, flags, sequence, location, {}};
    if (bytes)
        frame.bytes.assign(bytes, bytes + length);
    receivedFrames.push_back(std::move(frame));
    return true;
}

bool VoiceChat::takeMicrophoneProblem(std::string&) {
    return false;
}

} // namespace qvl::audio

#include "audio/VoiceChat.h"

namespace qvl::audio {

void VoiceChat::update(bool talking, Sender const&, float) {
    // Nothing is captured: talking only shows as transmitting, and no frame is ever encoded.
    transmitting = talking && !serverMuted;
}

void VoiceChat::receive(uint32_t talker, uint8_t flags, uint16_t sequence, SoundLocation const& location,
                        unsigned char const* bytes, uint32_t length) {
    if (receivedFrames.size() >= maxReceivedFrames)
        receivedFrames.erase(receivedFrames.begin());
    ReceivedFrame frame{talker, flags, sequence, location, {}};
    if (bytes)
        frame.bytes.assign(bytes, bytes + length);
    receivedFrames.push_back(std::move(frame));
}

bool VoiceChat::takeMicrophoneProblem(std::string&) {
    return false;
}

} // namespace qvl::audio

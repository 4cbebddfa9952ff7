#include "audio/VoiceChat.h"

namespace qvl::audio {

void VoiceChat::update(bool talking, Sender const&, float) {
    // Nothing is captured: talking only shows as transmitting, and no frame is ever encoded.
    transmitting = talking && !serverMuted;
}

bool VoiceChat::takeMicrophoneProblem(std::string&) {
    return false;
}

} // namespace qvl::audio

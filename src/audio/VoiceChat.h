#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvl::audio {

// Voice capture and the playback of other players' voices.
//
// Least form: it captures and plays nothing; it keeps what the server tells it (talkers' names,
// the server's mute) so that the voice packets have their store.
class VoiceChat {
public:
    void setTalkerName(uint32_t talker, std::string const& name) { talkerNames[talker] = name; }
    // Leaving a game: every talker goes and the server's mute ends.
    void clear() {
        talkerNames.clear();
        serverMuted = false;
    }

    std::map<uint32_t, std::string> talkerNames;
    bool serverMuted = false;
};

} // namespace qvl::audio

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl::simulation {
class Dynamic;
}

namespace qvl::client {

class Client;
struct Simulation;

// The requests that the client frame sends by itself (the chat line, the controlled objects, the
// voice frames) and the frame's clocks. Each request goes out only while a connection exists.
class FrameRequests {
public:
    // Voice frames longer than this are dropped: a frame cut short is corrupt for every listener.
    static constexpr uint32_t maxVoiceBytes = 400;
    static constexpr uint32_t controlledSendIntervalMs = 100;

    // Request 3 on channel 2: the typed line (at most 255 bytes of it).
    static void sendChatMessage(Client* client, std::string const& message);
    // Request 6 on channel 4, one per controlled object that has an update to send, once
    // `nowMs` is 100 ms past `lastSendMs` (which then becomes `nowMs`).
    static void sendControlledObjects(Client* client, std::vector<std::shared_ptr<simulation::Dynamic>> const& objects,
                                      uint32_t& lastSendMs, uint32_t nowMs);
    // Request 11 on channel 5: kind (0 a voice frame, 1 the end of talking), the sequence number
    // and the encoded bytes.
    static void sendVoiceFrame(Client* client, uint8_t kind, uint16_t sequence, unsigned char const* bytes,
                               uint32_t length);

    // Advances the local wave clock by `milliseconds` and pulls it towards the server's: it
    // jumps across a gap above 5 s and otherwise closes it at twice the gap per second.
    static void updateWaveClock(Simulation& simulation, float milliseconds);
    // The time of day moves on by the frame's seconds times the time scale.
    static void advanceTimeOfDay(Simulation& simulation, float milliseconds);
};

} // namespace qvl::client

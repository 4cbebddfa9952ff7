/*
 * Writes the frame's own requests into byte buffers and hands them to the client, and advances the
 * wave clock and the time of day kept in Simulation. The send methods do nothing without a client.
 * Only the controlled objects are rate limited, through a time stamp that the caller keeps between
 * calls.
 */
#include "client/FrameRequests.h"

#include <cmath>

#include "client/Client.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

void FrameRequests::sendChatMessage(Client* client, std::string const& message) {
    if (!client)
        return;
    ByteWriter writer;
    writer.writeU8(wireId(RequestId::chatMessageSent));
    writer.writeShortString(message.substr(0, 255));
    client->send(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::events);
}

void FrameRequests::sendControlledObjects(Client* client,
                                          std::vector<std::shared_ptr<simulation::Dynamic>> const& objects,
                                          uint32_t& lastSendMs, uint32_t nowMs) {
    // Unsigned subtraction keeps the interval right when the clock wraps: from 4294967290 to 94
    // counts as 100 ms.
    if (!client || nowMs - lastSendMs < controlledSendIntervalMs)
        return;
    // Stamped even if no object turns out to need an update, so the next check also waits for the
    // full interval.
    lastSendMs = nowMs;
    std::vector<unsigned char> bytes;
    for (auto const& object : objects) {
        if (!object || !object->requiresNetUpdate())
            continue;
        // One byte of request id and four of object id precede the update. assign() zeroes the
        // buffer again for each object and reuses its memory.
        bytes.assign(5 + object->getUpdatePacketBytes(), 0);
        bytes[0] = wireId(RequestId::applyPhysicsAdjustment);
        uint32_t id = object->getID();
        // Lowest byte first: id 0x01020304 goes out as 04 03 02 01.
        for (int index = 0; index < 4; index++)
            bytes[1 + index] = static_cast<unsigned char>(id >> (8 * index));
        object->addToUpdatePacket(bytes.data() + 5);
        client->send(reinterpret_cast<char const*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                     network::PacketChannel::controls);
    }
}

void FrameRequests::sendVoiceFrame(Client* client, uint8_t kind, uint16_t sequence, unsigned char const* bytes,
                                   uint32_t length) {
    if (!client)
        return;
    if (length > maxVoiceBytes) {
        debug("Dropping a voice frame of " + std::to_string(length) + " bytes, more than " +
              std::to_string(maxVoiceBytes));
        return;
    }
    ByteWriter writer;
    writer.writeU8(wireId(RequestId::voiceFrame));
    writer.writeU8(kind);
    writer.writeU16(sequence);
    // With a length of 0 `bytes` is not touched, so it may then be null.
    if (length > 0)
        writer.writeBytes(bytes, length);
    client->send(writer.data().data(), static_cast<unsigned>(writer.size()), network::PacketChannel::voice);
}

void FrameRequests::updateWaveClock(Simulation& simulation, float milliseconds) {
    float seconds = milliseconds / 1000.0f;
    simulation.waveClock = std::fmod(simulation.waveClock + seconds, 100.0f);
    if (!simulation.serverWaveClockReceived)
        return;
    simulation.serverWaveClock = std::fmod(simulation.serverWaveClock + seconds, 100.0f);
    float gap = simulation.serverWaveClock - simulation.waveClock;
    // With the server at 1 and the local clock at 99, the gap of -98 becomes 2.
    gap -= std::round(gap / 100.0f) * 100.0f; // the shortest way round the circle
    if (std::fabs(gap) > 5.0f) {
        simulation.waveClock = simulation.serverWaveClock;
        return;
    }
    // A 16 ms frame has a rate of 0.032 and closes 3.2% of the gap. From 500 ms on the whole gap
    // is applied, so a long frame cannot overshoot.
    float rate = 2.0f * seconds;
    float correction = rate < 1.0f ? gap * rate : gap;
    // Adding 100 keeps the sum positive before fmod: 0.5 with a correction of -1 gives 99.5.
    simulation.waveClock = std::fmod(simulation.waveClock + correction + 100.0f, 100.0f);
}

void FrameRequests::advanceTimeOfDay(Simulation& simulation, float milliseconds) {
    simulation.timeOfDay += static_cast<double>(milliseconds) / 1000.0 * static_cast<double>(simulation.timeScale);
}

} // namespace qvl::client

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::bot {

// One thing that happened to a bot: a packet it received or sent, or its disconnection.
struct BotEvent {
    enum class Kind : uint8_t { received, sent, disconnected };
    Kind kind = Kind::received;
    uint64_t ms = 0;      // milliseconds since the bot connected
    unsigned channel = 0; // received and sent
    std::string bytes;    // the whole packet, type byte first
    int code = 0;         // disconnected: the disconnect code (0 from the server reads 1000)

    // The type byte, or -1 for an empty packet or a disconnection.
    int type() const { return bytes.empty() ? -1 : static_cast<unsigned char>(bytes[0]); }
    size_t size() const { return bytes.size(); }
    uint8_t u8(size_t at) const;
    uint16_t u16(size_t at) const;
    uint32_t u32(size_t at) const;
    float f32(size_t at) const;
    // The text of `length` bytes at `at`; what lies past the end is left out.
    std::string text(size_t at, size_t length) const;
    // The wire string (a length byte, then its bytes) at `at`.
    std::string shortString(size_t at) const;

    // One line: for a received packet "MS CHANNEL TYPE LENGTH HEX", for a sent one
    // "MS sent CHANNEL TYPE LENGTH HEX", for a disconnection "MS disconnect CODE".
    std::string line() const;
};

// Every event of one bot, in the order they happened.
using BotRecord = std::vector<BotEvent>;

// The lines of a record, one per event.
std::vector<std::string> recordLines(BotRecord const& record);

} // namespace qvl::bot

#include "BotRecord.h"

#include <cstring>

#include "BotRequests.h"

namespace qvl::bot {

namespace {

// Little-endian bytes at `at`, zero when they run past the end.
uint64_t little(std::string const& bytes, size_t at, size_t width) {
    if (at > bytes.size() || bytes.size() - at < width)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < width; i++)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

} // namespace

uint8_t BotEvent::u8(size_t at) const { return static_cast<uint8_t>(little(bytes, at, 1)); }
uint16_t BotEvent::u16(size_t at) const { return static_cast<uint16_t>(little(bytes, at, 2)); }
uint32_t BotEvent::u32(size_t at) const { return static_cast<uint32_t>(little(bytes, at, 4)); }

float BotEvent::f32(size_t at) const {
    uint32_t bits = u32(at);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string BotEvent::text(size_t at, size_t length) const {
    if (at >= bytes.size())
        return {};
    return bytes.substr(at, length);
}

std::string BotEvent::shortString(size_t at) const { return text(at + 1, u8(at)); }

std::string BotEvent::line() const {
    std::string out = std::to_string(ms) + " ";
    switch (kind) {
    case Kind::disconnected:
        return out + "disconnect " + std::to_string(code);
    case Kind::sent:
        out += "sent ";
        break;
    case Kind::received:
        break;
    }
    return out + std::to_string(channel) + " " + std::to_string(type()) + " " + std::to_string(bytes.size()) + " " +
           toHex(bytes);
}

std::vector<std::string> recordLines(BotRecord const& record) {
    std::vector<std::string> lines;
    lines.reserve(record.size());
    for (BotEvent const& event : record)
        lines.push_back(event.line());
    return lines;
}

} // namespace qvl::bot

#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "network/EnetPacket.h"

struct _ENetPacket;

namespace qvl {
struct ExecutableArguments;
}
namespace qvl::client {

struct ClientProgramData;
struct Simulation;

// The base of the one class per server packet type. It owns the received packet (type byte
// included) and the millisecond tick after which it is given up unapplied.
class HeldServerPacket {
public:
    // Takes the packet over; expires `holdTimeMs` after now (on the wrapping 32-bit clock).
    HeldServerPacket(unsigned holdTimeMs, _ENetPacket* packet);
    virtual ~HeldServerPacket();
    HeldServerPacket(HeldServerPacket const&) = delete;
    HeldServerPacket& operator=(HeldServerPacket const&) = delete;

    // True when the packet is finished with (applied, or ignored as malformed); false while it
    // cannot be applied yet, so that it is tried again next frame until it expires.
    virtual bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                             ExecutableArguments const& arguments) = 0;

    // Past its hold time at `now`. Compared as a signed difference, so the 32-bit millisecond
    // counter's wrap never makes a packet expire early.
    bool expired(uint32_t now) const { return static_cast<int32_t>(now - expiresAt) > 0; }
    std::span<unsigned char const> bytes() const { return packet.bytes(); }

    network::EnetPacket packet;
    uint32_t expiresAt = 0;

    // The millisecond tick count (the program's clock cut to 32 bits). Replaceable for tests.
    static std::function<uint32_t()> clock;
};

} // namespace qvl::client

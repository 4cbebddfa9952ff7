/*
 * Stamps each received packet with its expiry tick, taken from a replaceable clock.
 */
#include "client/packets/HeldServerPacket.h"

#include <cmath>

#include "core/GlobalStartup.h"

namespace qvl::client {

namespace {

// Reduced before the cast, as converting a double beyond 32 bits is undefined; 4294967300 ms gives
// 4.
uint32_t tickCount() { return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)); }

} // namespace

std::function<uint32_t()> HeldServerPacket::clock = tickCount;

HeldServerPacket::HeldServerPacket(unsigned holdTimeMs, _ENetPacket* received)
    : packet(received), expiresAt(clock() + holdTimeMs) {}

HeldServerPacket::~HeldServerPacket() = default;

} // namespace qvl::client

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct _ENetPacket;

namespace qvl::network {

// Owns one ENet packet until ENet takes it. A packet that a peer queued (its reference count is
// above 0) belongs to ENet, which destroys it once sent, so the holder only lets go of it then;
// one that no peer took is destroyed with the holder. Every path destroys a packet exactly once.
class EnetPacket {
public:
    EnetPacket() = default;
    explicit EnetPacket(_ENetPacket* packet) : packet(packet) {}
    ~EnetPacket() { reset(); }
    EnetPacket(EnetPacket&& other) noexcept : packet(other.release()) {}
    EnetPacket& operator=(EnetPacket&& other) noexcept;
    EnetPacket(EnetPacket const&) = delete;
    EnetPacket& operator=(EnetPacket const&) = delete;

    // A new packet holding a copy of the bytes; empty when ENet cannot make it.
    static EnetPacket make(void const* data, size_t length, uint32_t flags);

    _ENetPacket* get() const { return packet; }
    explicit operator bool() const { return packet != nullptr; }
    // Gives up ownership without destroying (the caller hands the packet to ENet).
    _ENetPacket* release() {
        _ENetPacket* out = packet;
        packet = nullptr;
        return out;
    }
    // Lets go of the packet when a peer holds it; keeps it (to be destroyed) when none does.
    // True when a peer took it.
    bool settle();
    void reset(_ENetPacket* replacement = nullptr);

    std::span<unsigned char const> bytes() const;

private:
    _ENetPacket* packet = nullptr;
};

} // namespace qvl::network

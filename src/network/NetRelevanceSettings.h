#pragma once

#include <cstdint>

namespace qvl {
class SettingManager;
}

namespace qvl::network {

// How far and how often each player is sent the updates of the objects around it, and how many
// update bytes a player may be sent per tick. Process-wide: the server's construction reads the
// settings; every registry's replication pass uses them.
struct NetRelevanceSettings {
    float nearDistance = 300; // updated every pass up to here
    float midDistance = 700;  // every second pass up to here
    float farDistance = 1500; // every fourth pass up to here; beyond, no updates
    int32_t bytesPerTick = 8192;
    float highPingFactor = 0.5f;      // budget factor for a ping above 400 ms
    float veryHighPingFactor = 0.25f; // above 1500 ms

    static constexpr uint32_t highPingMs = 400;
    static constexpr uint32_t veryHighPingMs = 1500;

    // Reads hosting/updatenear, updatemid, updatefar and updatebytespertick; each distance is
    // raised to at least the one before it, and a value that is not finite keeps the default.
    void read(SettingManager const& settings);
    // A player's update budget for one tick at that ping.
    int32_t budgetForPing(uint32_t pingMs) const;

    static NetRelevanceSettings& current();
};

} // namespace qvl::network

/*
 * Holds the distance bands and byte budget for replication, read from the settings into values
 * that callers share through one static instance.
 */
#include "network/NetRelevanceSettings.h"

#include <algorithm>
#include <cmath>

#include "core/SettingManager.h"

namespace qvl::network {

namespace {

// Negative values fall back as well; zero is accepted.
float finiteOr(float value, float fallback) { return std::isfinite(value) && value >= 0 ? value : fallback; }

} // namespace

void NetRelevanceSettings::read(SettingManager const& settings) {
    NetRelevanceSettings defaults;
    nearDistance = finiteOr(settings.getFloat("hosting/updatenear"), defaults.nearDistance);
    // Nearer bands are settled first because each is the floor of the next: near 800 with mid 700
    // gives mid 800.
    midDistance = std::max(nearDistance, finiteOr(settings.getFloat("hosting/updatemid"), defaults.midDistance));
    farDistance = std::max(midDistance, finiteOr(settings.getFloat("hosting/updatefar"), defaults.farDistance));
    bytesPerTick = settings.getInt("hosting/updatebytespertick");
}

int32_t NetRelevanceSettings::budgetForPing(uint32_t pingMs) const {
    double factor = 1.0;
    // The higher limit is tested first, and both are exclusive. With 8192 bytes, 400 ms gives
    // 8192, 401 gives 4096 and 1501 gives 2048.
    if (pingMs > veryHighPingMs)
        factor = veryHighPingFactor;
    else if (pingMs > highPingMs)
        factor = highPingFactor;
    return static_cast<int32_t>(static_cast<double>(bytesPerTick) * factor);
}

NetRelevanceSettings& NetRelevanceSettings::current() {
    static NetRelevanceSettings settings;
    return settings;
}

} // namespace qvl::network

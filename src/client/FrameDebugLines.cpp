#include "client/FrameDebugLines.h"

#include <cmath>
#include <cstdio>

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "client/Simulation.h"
#include "network/Client.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

namespace {

std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

} // namespace

std::vector<std::string> FrameDebugLines::make(Simulation const& simulation, network::Client const* client,
                                               Reports const& reports) {
    std::vector<std::string> lines;
    double dayPosition = std::fmod(simulation.timeOfDay, 1000.0) / 1000.0;
    lines.push_back("Time of day: " + decimal(dayPosition) + " (x" + decimal(simulation.timeScale) + ")");
    if (simulation.bricks)
        lines.push_back("Bricks: " + std::to_string(simulation.bricks->size()));
    if (!reports.environmentalAudio.empty())
        lines.push_back("Environmental audio: " + reports.environmentalAudio);
    if (!reports.shadows.empty())
        lines.push_back("Shadows: " + reports.shadows);
    if (client && client->connected && client->serverPeer) {
        // The packets held back until they can be applied (an object still to come, a stage).
        lines.push_back("Total queued packets: " + decimal(static_cast<double>(client->heldPackets.size())));
        lines.push_back("Ping variance: " + decimal(client->serverPeer->roundTripTimeVariance));
        lines.push_back("Packet loss: " + decimal(client->serverPeer->packetLoss));
    }
    return lines;
}

} // namespace qvl::client

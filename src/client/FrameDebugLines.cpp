/*
 * Builds the debug menu's text lines from the simulation, the subsystem reports and the network
 * client. make() appends them in a fixed order and leaves out those whose source is absent or
 * empty, so a line's index can change from one frame to the next.
 */
#include "client/FrameDebugLines.h"

#include <cmath>
#include <cstdio>

#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/Simulation.h"
#include "simulation/Dynamic.h"
#include "simulation/ObjHolder.h"

namespace qvl::client {

namespace {

std::string decimal(double value) {
    // "%f" prints six decimals, so 0.25 becomes 0.250000. A huge value can need over 300 digits;
    // snprintf then cuts the text to fit the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

} // namespace

std::vector<std::string> FrameDebugLines::make(Simulation const& simulation, Client const* client,
                                               Reports const& reports) {
    std::vector<std::string> lines;
    // A day is 1000 units of timeOfDay, which advanceTimeOfDay lets grow without wrapping. The
    // remainder gives the fraction of the day: 1250 shows as 0.25.
    double dayPosition = std::fmod(simulation.timeOfDay, 1000.0) / 1000.0;
    lines.push_back("Time of day: " + decimal(dayPosition) + " (x" + decimal(simulation.timeScale) + ")");
    if (simulation.bricks)
        lines.push_back("Bricks: " + std::to_string(simulation.bricks->size()));
    auto report = [&lines](char const* label, std::string const& text) {
        if (!text.empty())
            lines.push_back(label + text);
    };
    report("Environmental audio: ", reports.environmentalAudio);
    report("Weather: ", reports.weather);
    report("Grass: ", reports.grass);
    report("Point lights: ", reports.pointLights);
    report("Shadows: ", reports.shadows);
    report("Particles: ", reports.particles);
    report("Prints: ", reports.prints);
    if (simulation.dynamics && !simulation.dynamics->objects.empty() && simulation.dynamics->objects.front())
        lines.push_back("First other snaps: " +
                        std::to_string(simulation.dynamics->objects.front()->interpolator.getSnapshots().size()));
    if (!simulation.controlledObjects.empty() && simulation.controlledObjects.front())
        lines.push_back("First controlled snaps: " +
                        std::to_string(simulation.controlledObjects.front()->interpolator.getSnapshots().size()));
    if (client && client->connected && client->serverPeer) {
        // The packets held back until they can be applied (an object still to come, a stage).
        lines.push_back("Total queued packets: " + decimal(static_cast<double>(client->heldPackets.size())));
        // The status is taken once, so the variance and the loss below come from the same reading.
        network::NetworkThread::Status const seen = client->status();
        lines.push_back("Ping variance: " + decimal(seen.roundTripTimeVariance));
        lines.push_back("Packet loss: " + decimal(seen.packetLoss));
    }
    return lines;
}

} // namespace qvl::client

/*
 * Replaces the server's flat ground with a heightmap terrain and tells players which one to build.
 * Loading goes from the name check through reading the terrain and offering its files to the
 * physics world. `data->terrain` is set only after the world has accepted the terrain, and
 * sendTerrain goes by that pointer, so a terrain the world refused is not announced.
 */
#include "server/ServerTerrain.h"

#include <memory>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "network/WorldPathMessages.h"
#include "server/ServerFileOffers.h"
#include "server/ServerProgramData.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Terrain.h"

namespace qvl::server {

namespace {

constexpr size_t longestPath = 255;

} // namespace

bool loadServerTerrain(server::ServerProgramData* data, std::string const& name) {
    LogScope scope("loadServerTerrain");
    // The fixed parts take 20 bytes, 8 before the name and 12 after it, so the 255-byte limit
    // checked below leaves 235 bytes for the name.
    std::string path = "Add-ons/" + name + "/terrain.txt";
    // The separator test is needed besides the folder test: a name such as "a/b" would still lie
    // inside the game folder but would not name a folder directly in Add-ons.
    if (name.find_first_of("/\\") != std::string::npos || !isPathInsideGameFolder(path)) {
        error("Terrain " + name + " has to be the name of a Terrain_ folder in Add-ons, using the flat ground instead");
        return false;
    }
    auto terrain = std::make_shared<simulation::Terrain>();
    std::string reason;
    if (!terrain->load(path, reason)) {
        error("Couldn't load terrain " + name + ": " + reason + ", using the flat ground instead");
        return false;
    }
    if (path.size() > longestPath) {
        error("Terrain " + name + " has too long a name, using the flat ground instead");
        return false;
    }
    // Players build the same ground from the same files. One that cannot be offered leaves
    // them without it, but the server's ground is still this terrain.
    for (std::string const& file : terrain->files) {
        std::string refusal;
        if (!server::addServerFile(data, file, refusal))
            error("Terrain " + name + " needs " + file + ", which players can't be sent: " + refusal);
    }
    if (!data->world || !data->world->setTerrain(terrain))
        return false;
    data->terrain = terrain;
    size_t tiles = terrain->makeBodies().size();
    info("Terrain: " + name + ", " + std::to_string(terrain->width) + "x" + std::to_string(terrain->depth) +
         " heights, " + std::to_string(tiles) + " tiles");
    return true;
}

void sendTerrain(server::ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !data->terrain || !client)
        return;
    std::string packet = network::TerrainPathMessage{data->terrain->path}.write();
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

} // namespace qvl::server

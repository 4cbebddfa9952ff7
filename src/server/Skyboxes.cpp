/*
 * Turns a requested sky into a checked path, offers its files to players and writes the packet
 * that announces it. A value goes through resolveSkybox first, because checkSkyboxPath looks for
 * files and would not know a registered name; offerSkyboxOnce then takes the entry that resolving
 * returned. Nothing here stores the chosen pair: the caller sets `skyboxDay` and `skyboxNight`
 * before the packet is made from them.
 */
#include "server/Skyboxes.h"

#include <filesystem>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/WorldPathMessages.h"
#include "server/ServerFileOffers.h"

namespace qvl::server {

using server::ServerProgramData;

namespace {

// A missing file or a failed lookup both come out as false, since the error_code overload does not
// throw.
bool isRegularFile(std::string const& path) {
    std::error_code problem;
    return std::filesystem::is_regular_file(path, problem);
}

bool isHdr(std::string const& path) { return lowercase(std::filesystem::path(path).extension().string()) == ".hdr"; }

} // namespace

bool isSimulatedSky(std::string const& path) { return lowercase(path) == "simulated"; }

// A value of setSkybox made a path: a registered name gives its entry's path; otherwise the last
// entry whose path equals it ignoring case. The entry it came from, or null.
ServerProgramData::NamedSkybox* resolveSkybox(ServerProgramData& data, std::string& value) {
    if (value.empty())
        return nullptr;
    // Names go before paths, so an entry named like another entry's path hides that path. The
    // returned pointer is good only until `namedSkyboxes` changes in size.
    if (auto* named = findNamedSkybox(data, value)) {
        value = named->path;
        return named;
    }
    ServerProgramData::NamedSkybox* found = nullptr;
    std::string lower = lowercase(value);
    for (auto& entry : data.namedSkyboxes)
        if (lowercase(entry.path) == lower)
            found = &entry;
    if (found)
        value = found->path;
    return found;
}

// Offers a registered skybox's files the first time it is used.
void offerSkyboxOnce(ServerProgramData& data, ServerProgramData::NamedSkybox* entry) {
    // A null entry means a plain path that no registration matched, and nothing is offered for it.
    if (!entry || entry->offered)
        return;
    entry->offered = true;
    if (isSimulatedSky(entry->path))
        return;
    std::vector<std::string> files;
    if (isHdr(entry->path)) {
        files.push_back(entry->path);
    } else {
        // With faces 0 to 4 on disk and no 5, five files are offered.
        for (char digit = '0'; digit <= '5'; digit++) {
            std::string face = entry->path + "_" + digit + ".png";
            if (isRegularFile(face))
                files.push_back(face);
        }
    }
    for (std::string const& file : files) {
        std::string reason;
        if (!server::addServerFile(&data, file, reason))
            error("Can't offer " + escapeForLog(file) + " to clients: " + reason);
    }
}

ServerProgramData::NamedSkybox* findNamedSkybox(ServerProgramData& data, std::string const& name) {
    std::string lower = lowercase(name);
    for (auto& entry : data.namedSkyboxes)
        if (lowercase(entry.name) == lower)
            return &entry;
    return nullptr;
}

std::string checkSkyboxPath(std::string const& path) {
    if (isSimulatedSky(path))
        return {};
    if (path.size() >= 256)
        return "the path is longer than 255 characters";
    // Tested before any file is looked up, so a path outside the game folder is refused without
    // touching the disk there.
    if (!isPathInsideGameFolder(path))
        return "the path has to be relative and inside the game folder";
    if (isHdr(path))
        return isRegularFile(path) ? std::string() : "the file doesn't exist";
    // For "sky/dusk" this looks for "sky/dusk_0.png" to "sky/dusk_4.png" and names the first one
    // missing.
    for (char digit = '0'; digit <= '4'; digit++) {
        std::string face = path + "_" + digit + ".png";
        if (!isRegularFile(face))
            return escapeForLog(face) + " doesn't exist";
    }
    return {};
}

std::string makeSkyboxPacket(ServerProgramData const& data) {
    return network::SkyboxPathsMessage{data.skyboxDay, data.skyboxNight}.write();
}

void sendSkybox(ServerProgramData const* data, network::JoinedClient const* client) {
    // One empty path is still sent, as the packet carries both halves; only a pair with neither is
    // skipped.
    if (!data || !client || (data->skyboxDay.empty() && data->skyboxNight.empty()))
        return;
    std::string packet = makeSkyboxPacket(*data);
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

} // namespace qvl::server

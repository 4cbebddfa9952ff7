/*
 * Translates the server's special brick type and print numbers into this client's by looking up
 * names. Announcement packets go through readEntries and readAnnounced, which keep each name with
 * its number in the simulation and map it at once. remap repeats the mapping from those kept lists
 * when the local catalogues have changed. toLocal then applies the finished maps to single bricks,
 * so a brick translated before its type was announced gets 0.
 */
#include "client/CatalogueMaps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::client {

namespace {

// Sets the entry of the server number, growing the map with zeros to reach it.
void setEntry(std::vector<uint16_t>& map, uint16_t serverNumber, uint16_t localNumber) {
    // Server number 7 on an empty map makes eight entries, 0 to 7, with zeros in those not yet
    // announced.
    if (map.size() <= serverNumber)
        map.resize(size_t(serverNumber) + 1, 0);
    map[serverNumber] = localNumber;
}

// Fills both directions for one announced type: server to local, and local to server when the name
// is known here.
void mapSpecialType(Simulation& simulation, bricks::BrickTypes const& types, std::string const& name,
                    uint16_t serverNumber, CatalogueMaps::Missing& missing) {
    int local = types.findSpecial(name);
    // Local numbers are index + 1 and must fit 16 bits, so index 65534 is the last one that can be
    // mapped.
    if (local < 0 || size_t(local) + 1 > 65535) {
        // The zero is written even for a miss: during a remap it replaces the local number the
        // type had before the reload.
        setEntry(simulation.specialTypeToLocal, serverNumber, 0);
        missing.add(name);
        return;
    }
    auto localNumber = static_cast<uint16_t>(local + 1);
    setEntry(simulation.specialTypeToLocal, serverNumber, localNumber);
    // Grown on demand, so the mapping does not depend on fitReverseMap having run first.
    if (simulation.specialTypeToServer.size() <= localNumber)
        simulation.specialTypeToServer.resize(size_t(localNumber) + 1, 0);
    // If two server numbers carry the same name, both lead to this local type and the later one
    // stays as its reverse entry.
    simulation.specialTypeToServer[localNumber] = serverNumber;
}

// Works like mapSpecialType but keeps no reverse map.
void mapPrint(Simulation& simulation, bricks::PrintTypes const& prints, std::string const& name, uint16_t serverNumber,
              CatalogueMaps::Missing& missing) {
    int local = prints.find(name);
    if (local < 0 || size_t(local) + 1 > 65535) {
        setEntry(simulation.printToLocal, serverNumber, 0);
        missing.add(name);
        return;
    }
    setEntry(simulation.printToLocal, serverNumber, static_cast<uint16_t>(local + 1));
}

// Reads one catalogue packet's entries into `names` and `numbers` and maps each with `map`, up to
// the most a server announces; the first packet that goes past it says so once.
template <typename Map>
void readAnnounced(std::span<unsigned char const> packet, std::vector<std::string>& names,
                   std::vector<uint16_t>& numbers, char const* what, Map&& map) {
    // Taken before this packet adds anything, so packets that arrive once the list is full do not
    // log the error again.
    bool wasFull = names.size() >= CatalogueMaps::mostAnnounced;
    unsigned dropped = 0;
    CatalogueMaps::readEntries(packet, [&](uint16_t serverNumber, std::string const& name) {
        if (names.size() >= CatalogueMaps::mostAnnounced) {
            dropped++;
            return;
        }
        // Name and number are pushed together, so equal indices belong together. They are kept
        // even when the client lacks the name, which lets remap find it after a reload.
        names.push_back(name);
        numbers.push_back(serverNumber);
        map(name, serverNumber);
    });
    if (dropped > 0 && !wasFull)
        error("The server announced more than " + std::to_string(CatalogueMaps::mostAnnounced) + " " + what +
              ", which no server has; the rest are left out");
}

} // namespace

void CatalogueMaps::Missing::add(std::string const& name) {
    // Only the list of names stops at ten; the count goes on, so twelve misses report 12 with ten
    // names.
    if (count < 10) {
        if (count > 0)
            names += ", ";
        names += name;
    }
    count++;
}

void CatalogueMaps::readEntries(std::span<unsigned char const> packet,
                                std::function<void(uint16_t serverNumber, std::string const& name)> const& entry) {
    ByteReader reader(packet);
    // The type byte is skipped without a check, so the caller must have chosen the packet by its
    // type.
    reader.skip(1);
    uint16_t count = reader.readU16();
    // Three bytes are the smallest entry, a number and the length of an empty name, so a count
    // larger than the packet ends the loop early.
    for (unsigned index = 0; index < count && reader.has(3); index++) {
        uint16_t serverNumber = reader.readU16();
        std::string name = reader.readString(reader.readU8());
        if (!reader.ok())
            return;
        entry(serverNumber, name);
    }
}

void CatalogueMaps::readSpecialTypes(Simulation& simulation, bricks::BrickTypes const& types,
                                     std::span<unsigned char const> packet, Missing& missing) {
    readAnnounced(packet, simulation.serverSpecialTypeNames, simulation.serverSpecialTypeIndices, "special brick types",
                  [&](std::string const& name, uint16_t serverNumber) {
                      mapSpecialType(simulation, types, name, serverNumber, missing);
                  });
}

void CatalogueMaps::readPrints(Simulation& simulation, bricks::PrintTypes const& prints,
                               std::span<unsigned char const> packet, Missing& missing) {
    readAnnounced(packet, simulation.serverPrintNames, simulation.serverPrintIndices, "prints",
                  [&](std::string const& name, uint16_t serverNumber) {
                      mapPrint(simulation, prints, name, serverNumber, missing);
                  });
}

void CatalogueMaps::fitReverseMap(Simulation& simulation, bricks::BrickTypes const& types) {
    // Three local types give four entries, 0 to 3. Entries past the last local type are cut off.
    simulation.specialTypeToServer.resize(std::min<size_t>(types.specials.size(), 65535) + 1, 0);
}

void CatalogueMaps::remap(Simulation& simulation, bricks::BrickTypes const& types, bricks::PrintTypes const& prints) {
    // A reload can give a type another index, so old reverse entries could point from the wrong
    // local number.
    simulation.specialTypeToServer.assign(std::min<size_t>(types.specials.size(), 65535) + 1, 0);
    Missing missingTypes;
    // The shorter list sets the limit, so each name used has a number at the same index.
    size_t typeCount = std::min(simulation.serverSpecialTypeNames.size(), simulation.serverSpecialTypeIndices.size());
    for (size_t i = 0; i < typeCount; i++)
        mapSpecialType(simulation, types, simulation.serverSpecialTypeNames[i], simulation.serverSpecialTypeIndices[i],
                       missingTypes);
    reportSpecialTypes(missingTypes);

    Missing missingPrints;
    size_t printCount = std::min(simulation.serverPrintNames.size(), simulation.serverPrintIndices.size());
    for (size_t i = 0; i < printCount; i++)
        mapPrint(simulation, prints, simulation.serverPrintNames[i], simulation.serverPrintIndices[i], missingPrints);
    reportPrints(missingPrints);
}

void CatalogueMaps::reportSpecialTypes(Missing const& missing) {
    // The names come from the server's packets, so they are escaped before they reach the log.
    if (missing.count > 0)
        error("The server has " + std::to_string(missing.count) +
              " special brick types we don't, they'll look like plain bricks: " + escapeForLog(missing.names));
}

void CatalogueMaps::reportPrints(Missing const& missing) {
    if (missing.count > 0)
        error("The server has " + std::to_string(missing.count) +
              " prints we don't, bricks wearing them will look plain: " + escapeForLog(missing.names));
}

// Must run once per received record: afterwards the fields hold local numbers, and a second pass
// would look those up as server numbers.
void CatalogueMaps::toLocal(Simulation const& simulation, bricks::Brick& brick) {
    auto translate = [](std::vector<uint16_t> const& map, uint16_t serverNumber) {
        return serverNumber < map.size() ? map[serverNumber] : uint16_t{0};
    };
    // 0 stays 0 without a lookup, even if the server announced a name under number 0.
    if (brick.type != 0)
        brick.type = translate(simulation.specialTypeToLocal, brick.type);
    if (brick.print != 0)
        brick.print = translate(simulation.printToLocal, brick.print);
}

} // namespace qvl::client

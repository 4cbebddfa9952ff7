#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qvl::bricks {
class Brick;
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks

namespace qvl::client {

struct Simulation;

// The maps from the server's special brick type and print numbers to this client's, built by
// name: from the names the server announces (packets 29 and 40) and again from the kept names
// after this client reloaded its catalogues. A local number is the catalogue index + 1; 0 means a
// basic brick or no print. Every server number is a 16-bit number, so a map never holds more
// than 65536 entries.
class CatalogueMaps {
public:
    // The names the client lacks: how many, and the first ten joined by ", ".
    struct Missing {
        unsigned count = 0;
        std::string names;
        void add(std::string const& name);
    };

    // A server announces each catalogue once a join, at most this many names (its numbers are
    // 16-bit, 0 meaning none). The kept names stop there: a server that repeats its packets
    // cannot grow them, nor the time a remap takes, without end.
    static constexpr size_t mostAnnounced = 65534;

    // Reads the entries of a packet 29 or 40 (type byte included; bytes in core/ProtocolIds.h) in
    // order. A cut entry ends the list; the rest of the count is ignored.
    static void readEntries(std::span<unsigned char const> packet,
                            std::function<void(uint16_t serverNumber, std::string const& name)> const& entry);
    // Packet 29: records each announced special type and maps it (the reverse entry too when
    // known); the names the client lacks go into `missing`. Entries past `mostAnnounced` kept
    // names are dropped, with one error the first time.
    static void readSpecialTypes(Simulation& simulation, bricks::BrickTypes const& types,
                                 std::span<unsigned char const> packet, Missing& missing);
    // Packet 40 the same way for prints.
    static void readPrints(Simulation& simulation, bricks::PrintTypes const& prints,
                           std::span<unsigned char const> packet, Missing& missing);
    // The reverse map holds one entry per local special type and one for the basic brick; added
    // entries are 0, kept ones keep their values.
    static void fitReverseMap(Simulation& simulation, bricks::BrickTypes const& types);
    // After a reload of the catalogues: both maps built again from the kept names, the reverse
    // map from zeros; the misses are logged.
    static void remap(Simulation& simulation, bricks::BrickTypes const& types, bricks::PrintTypes const& prints);
    // A brick record from the server takes this client's special type and print numbers (0 for
    // a number the maps do not reach).
    static void toLocal(Simulation const& simulation, bricks::Brick& brick);
    // The two errors, logged only with misses.
    static void reportSpecialTypes(Missing const& missing);
    static void reportPrints(Missing const& missing);
};

} // namespace qvl::client

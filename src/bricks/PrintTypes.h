#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ProtocolIds.h"

namespace qvl {
class ByteReader;
}
namespace qvl::network {
class JoinedClient;
}

namespace qvl::bricks {

// One print: an image or a video shown on a brick's print faces.
struct PrintType {
    std::string name;      // pack name, "/", the file's stem; case kept
    std::string imagePath; // generic form, starting with the scanned folder
    std::string iconPath;  // "icons/<stem>.png" of the pack folder when it exists, else empty
    bool isVideo = false;  // a ".webm" file
    int32_t layer = -1;    // set by the client's texture loader
};

// One entry of packet 40 as read.
struct PrintTypeEntry {
    uint16_t number = 0; // the server's index + 1
    std::string name;
};

// The catalogue of prints of one process, built from every "prints" folder of the prints folder,
// the enabled add-ons and the downloaded copies of both. A brick's print value is index + 1.
// Main thread only.
class PrintTypes {
public:
    std::vector<PrintType> prints;                        // sorted by lower-cased name
    std::unordered_map<std::string, uint64_t> printIndex; // lower-cased name to index

    static constexpr uint8_t packetType = wireId(ServerPacketId::brickPrintTypes);
    static constexpr size_t maxPacketBytes = 1380;
    static constexpr size_t maxPrintsSent = 65534;

    // Rebuilds the catalogue from `folder` ("Assets/brick/prints") and `addOnFolder` ("Add-ons"),
    // then their copies under "Downloads/". The first file of a name (case-insensitive) wins.
    void load(std::string const& folder, std::string const& addOnFolder);

    // The index of the print of that name (case-insensitive), or -1.
    int find(std::string const& name) const;

    // Every print's name in catalogue order.
    std::vector<std::string> getNames() const;

    // Packet 40 for a joining client: the names with their numbers, split into packets of at
    // most 1380 bytes, each with its own entry count. Nothing when there are no prints.
    std::vector<std::string> makeTypePackets() const;

    // Sends makeTypePackets to one joining client, reliable, on the handshake channel.
    void sendTypes(network::JoinedClient const* client) const;

    // Reads one packet 40 (type byte included). False, with `entries` holding what was read
    // before, when the packet is not of type 40 or an entry runs past its end.
    static bool readTypePacket(ByteReader& reader, std::vector<PrintTypeEntry>& entries);

private:
    void scanFolder(std::string const& folder, bool addOnScan);
};

} // namespace qvl::bricks

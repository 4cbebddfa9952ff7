/*
 * Reads the server's player rows into a fresh list and hands it to the player list window,
 * replacing the rows shown.
 */
#include "client/packets/PlayerListPacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool PlayerListPacket::readRows(std::span<unsigned char const> packet, std::vector<tools::PlayerListEntry>& rows) {
    rows.clear();
    ByteReader in(packet);
    in.skip(1);
    uint8_t count = in.readU8();
    // A count of 0 is still a valid list and empties the window.
    if (!in.ok())
        return false;
    rows.reserve(count);
    for (unsigned i = 0; i < count; i++) {
        tools::PlayerListEntry row;
        row.netId = in.readI32();
        row.admin = in.readU8() != 0;
        row.pingMs = in.readU16();
        row.secondsJoined = in.readU32();
        row.name = in.readShortString();
        row.scoreText = in.readShortString();
        if (!in.ok())
            return false;
        // Tested only after the whole row is read, because the next row starts where this one
        // ends.
        if (row.netId != -1)
            rows.push_back(std::move(row));
    }
    return true;
}

bool PlayerListPacket::applyPacket(ClientProgramData const& programData, Simulation&, ExecutableArguments const&) {
    // Without a window the packet is dropped, not held for later.
    if (bytes().size() <= 1 || !programData.playerListWindow)
        return true;
    std::vector<tools::PlayerListEntry> rows;
    // An incomplete packet changes nothing: the window keeps the rows it has.
    if (readRows(bytes(), rows))
        programData.playerListWindow->setPlayers(std::move(rows));
    return true;
}

} // namespace qvl::client

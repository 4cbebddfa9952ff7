/*
 * Builds and sends the packets that open the wrench dialog and the print menu for a brick. The
 * make functions only build the bytes, while the open functions send them and then note on the
 * client which brick its dialog is about. That note is made only when there was a connection to
 * send on. The order of the writes is the wire layout, so the reader must take the fields in the
 * same order.
 */
#include "server/BrickDialogs.h"

#include <algorithm>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/SpecialBrickType.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "tools/WrenchRecord.h"

namespace qvl::server {

namespace {

// The number of names is sent as a single byte, which holds at most 255.
constexpr size_t maxSpawnNames = 255;

bool isVehicleSpawnBrick(ServerProgramData const* pd, bricks::Brick const& brick) {
    if (!pd || brick.type == 0)
        return false;
    // Brick types count from 1 here and 0 is ruled out above, so type 5 reads special type 4.
    // Without that check, 0 would wrap or go negative.
    bricks::SpecialBrickType const* special = pd->brickTypes.getSpecial(brick.type - 1);
    return special && special->vehicleSpawn;
}

// True means the packet was handed to the connection, not that it arrived.
bool send(ClientData const& client, std::string const& packet) {
    if (!client.client)
        return false;
    client.client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    return true;
}

} // namespace

std::string makeWrenchDialogPacket(ServerProgramData const* pd, bricks::Brick const& brick) {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::openWrenchDialog));
    tools::WrenchRecord record;
    record.brickId = brick.id;
    record.colliding = brick.colliding;
    record.name = brick.name().str();
    // A brick without attachments sends the record's default ones, so the layout stays the same.
    if (brick.attachments())
        record.attachments = *brick.attachments();
    record.write(out);
    // The light's id follows the record as a field of its own, and is -1 when the brick has no
    // attachments or no light.
    out.writeI32(brick.attachments() ? brick.attachments()->lightId : -1);
    if (!isVehicleSpawnBrick(pd, brick)) {
        // A count of 0 is still written for other bricks, so the packet has the same fields
        // whatever the brick is.
        out.writeU8(0);
        return out.take();
    }
    // Names past the 255th are left out, and the count matches the names that follow. pd is not
    // null here, since the check above fails for a null one.
    size_t count = std::min(pd->vehicleSpawns.size(), maxSpawnNames);
    out.writeU8(static_cast<uint8_t>(count));
    for (size_t index = 0; index < count; index++)
        out.writeShortString(pd->vehicleSpawns[index].name);
    return out.take();
}

void openWrenchDialog(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick) {
    if (send(client, makeWrenchDialogPacket(pd, brick)))
        client.wrenchedBrickId = static_cast<int32_t>(brick.id);
}

std::string makePrintMenuPacket(ServerProgramData const* pd, bricks::Brick const& brick) {
    std::string name;
    // Prints count from 1, with 0 for none: print 3 reads prints[2]. A number past the end of the
    // table gives an empty name instead of an invalid read.
    if (pd && brick.print != 0 && static_cast<size_t>(brick.print - 1) < pd->printTypes.prints.size())
        name = pd->printTypes.prints[brick.print - 1u].name;
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::openPrintMenu));
    out.writeU32(brick.id);
    out.writeShortString(name);
    return out.take();
}

void openPrintMenu(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick) {
    if (send(client, makePrintMenuPacket(pd, brick)))
        client.printMenuBrickId = static_cast<int32_t>(brick.id);
}

// Accepts a null brick, unlike the functions above, so the result of a lookup can be passed
// straight in.
bool brickCanPrint(ServerProgramData const* pd, bricks::Brick const* brick) {
    if (!brick || brick->type == 0 || !pd)
        return false;
    bricks::SpecialBrickType const* type = pd->brickTypes.getSpecial(brick->type - 1);
    return type && type->canTakePrint();
}

} // namespace qvl::server

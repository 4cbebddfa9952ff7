/*
 * Applies the choice made in a brick's print menu. The player's printMenuBrickId ties the answer
 * to the menu that was opened, and the brick and the print name are looked up afresh, since either
 * may not exist when the answer arrives.
 */
#include "server/WrenchRequests.h"

#include <memory>
#include <string>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/BrickDialogs.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

void printSubmit(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                 ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !pd->bricks || packet->dataLength < 6)
        return;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t id = in.readU32();
    // -1 means no open menu and is tested by itself, because an id of 4294967295 would also cast
    // to -1 and match.
    if (player->printMenuBrickId == -1 || static_cast<int32_t>(id) != player->printMenuBrickId)
        return;
    // Cleared before the remaining checks, so one opened menu takes one answer, even one that is
    // then dropped.
    player->printMenuBrickId = -1;
    bricks::Brick* brick = pd->bricks->find(id);
    if (!brick)
        return;
    std::string name = in.readShortString();
    if (!in.ok() || !server::brickCanPrint(pd, brick))
        return;
    int found = name.empty() ? -1 : pd->printTypes.find(name);
    if (!name.empty() && found < 0)
        return;
    // Prints are stored one above their index, with 0 for none: an empty name gives -1 + 1 = 0,
    // the first type 0 + 1 = 1.
    auto print = static_cast<unsigned short>(found + 1);
    if (print != brick->print)
        pd->bricks->setPrint(brick, print);
}

} // namespace qvl::server

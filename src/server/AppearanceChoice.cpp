/*
 * Takes a player's appearance requests and limits how often they are applied. A request goes from
 * the packet through parsing to the time check, and is then either applied at once or parked in
 * the player's heldAppearance. The tick function later takes parked ones through the same check
 * and the same apply step, so both routes share the appearanceApplied flag and time stamp.
 */
#include "server/AppearanceChoice.h"

#include <enet/enet.h>

#include "network/JoinedClient.h"
#include "server/ApplyAppearance.h"
#include "server/ClientData.h"
#include "server/CustomDecalSharing.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"

namespace qvl::server {

namespace {

void applyAppearanceChoice(network::Server const* server, server::ClientData& player,
                           tools::PlayerAppearance&& appearance, uint32_t now) {
    player.appearanceApplied = true;
    player.appearanceAppliedMs = now;
    // The old look is kept aside because the image checks and applyAppearance below compare it
    // with the new one.
    tools::PlayerAppearance previous = std::move(player.appearance);
    player.appearance = std::move(appearance);
    // A name change sends the whole image again, so it counts as one of the image sends.
    if (player.appearance.face != previous.face)
        server::resendOwnImage(server, player, tools::CustomDecal::face, now);
    if (player.appearance.shirt != previous.shirt)
        server::resendOwnImage(server, player, tools::CustomDecal::shirt, now);
    if (auto body = player.appearanceBody.lock())
        server::applyAppearance(server, player, body, &previous);
}

bool mayApplyAppearance(server::ClientData const& player, uint32_t now) {
    // Unsigned subtraction stays right when the millisecond counter wraps: applied at
    // 4,294,966,996 and asked again at 200 gives 500, still too soon. The flag lets the first
    // request through whatever the clock says.
    return !player.appearanceApplied || now - player.appearanceAppliedMs >= appearanceRequestGapMs;
}

} // namespace

void appearanceChoice(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                      server::ServerProgramData const*) {
    if (!client || !packet)
        return;
    if (!client->clientData) {
        if (client->awaitingMaster)
            client->keepEarlyRequest(packet->data, packet->dataLength);
        return;
    }
    auto appearance = tools::readAppearanceChoice(packet->data, packet->dataLength);
    if (!appearance)
        return;
    server::ClientData& player = *ClientData::of(client->clientData);
    uint32_t const now = server::serverTicksMS();
    if (!mayApplyAppearance(player, now)) {
        player.heldAppearance = std::move(*appearance);
        return;
    }
    // A look still held is older than this one, and would overwrite it at a later tick if it
    // stayed.
    player.heldAppearance.reset();
    applyAppearanceChoice(server, player, std::move(*appearance), now);
}

void applyHeldAppearances(network::Server const* server, server::ServerProgramData const& data) {
    uint32_t const now = server::serverTicksMS();
    for (auto const& player : data.clients) {
        // Held images have their own wait, so they are handled even for a player with no held
        // appearance.
        if (player)
            server::resendHeldOwnImages(server, *player, now);
        if (!player || !player->heldAppearance || !mayApplyAppearance(*player, now))
            continue;
        tools::PlayerAppearance held = std::move(*player->heldAppearance);
        // Moving the value out leaves the optional filled, so without this reset the emptied look
        // would be applied once the gap has passed.
        player->heldAppearance.reset();
        applyAppearanceChoice(server, *player, std::move(held), now);
    }
}

} // namespace qvl::server

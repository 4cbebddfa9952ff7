/*
 * Parses the click action that follows the type byte and gives it to the click action player, or
 * clears the player when the item id is noItem. A malformed packet is logged and dropped, and so
 * is a good one, silently, when there is no player.
 */
#include "client/packets/SetClickActionPacket.h"

#include "client/ClientProgramData.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "tools/ClickAction.h"
#include "tools/ClickActionPlayer.h"

namespace qvl::client {

bool SetClickActionPacket::applyPacket(ClientProgramData const& programData, Simulation&,
                                       ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    std::span<unsigned char const> packet = bytes();
    tools::ClickAction action;
    // The empty test must come first, or size() - 1 would wrap around for a packet without bytes.
    if (packet.empty() || !action.readFrom(packet.data() + 1, static_cast<unsigned>(packet.size() - 1))) {
        error("Malformed click action packet");
        return true;
    }
    if (!programData.clickActionPlayer)
        return true;
    if (action.itemId == tools::ClickAction::noItem)
        programData.clickActionPlayer->clear();
    else
        programData.clickActionPlayer->setAction(action);
    return true;
}

} // namespace qvl::client

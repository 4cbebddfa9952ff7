#include "server/ChatRelay.h"

#include <memory>
#include <optional>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

constexpr size_t longestChatLine = 255;
constexpr uint32_t dropLogGapMs = 1000;
constexpr uint32_t dropNoticeGapMs = 5000;

// Logs the lines dropped since the last count, at most once a second.
void logDroppedChat(network::JoinedClient const& client, ClientData& player, uint32_t now) {
    if (player.chatDropped == 0 || (player.chatDropsLogged && now - player.lastChatDropLogMs < dropLogGapMs))
        return;
    info("Dropped " + std::to_string(player.chatDropped) + " chat line" + (player.chatDropped == 1 ? "" : "s") +
         " from " + escapeForLog(client.name) + ": sent faster than anyone types");
    player.chatDropped = 0;
    player.chatDropsLogged = true;
    player.lastChatDropLogMs = now;
}

// A line may go on unless the player sends faster than people type: then it is dropped before
// it costs the log, the scripts and every other player anything, and the sender is told (at
// most once in five seconds).
bool allowChatLine(network::JoinedClient const& client, ClientData& player) {
    uint32_t const now = serverTicksMS();
    bool const allowed = player.chatAllowance.take(now);
    if (!allowed) {
        player.chatDropped++;
        if (!player.chatDropsTold || now - player.lastChatDropToldMs >= dropNoticeGapMs) {
            player.chatDropsTold = true;
            player.lastChatDropToldMs = now;
            client.sendChat(chatTooFastNotice);
        }
    }
    logDroppedChat(client, player, now);
    return allowed;
}

// The line after the "ClientChat" listeners; `line` as built when none left a usable text, and
// nothing when one of them failed: a filter that raised must not let its line through.
std::string lineAfterListeners(ScriptEvents& scripts, std::shared_ptr<network::JoinedClient> const& client,
                               std::string const& line) {
    // A script string ends at the line's first zero byte.
    ScriptEvents::Result after =
        scripts.raise("ClientChat", ScriptValue::player(client), ScriptValue::string(line.c_str()));
    if (!after.ran())
        return {};
    std::string result = line;
    if (after.count() > 0) {
        // Numbers relay as their text.
        if (std::optional<std::string> text = after.text(after.count()))
            result = *text;
        else
            error("First returned value for ClientChat event was not a string!");
    }
    return result;
}

} // namespace

std::string normaliseChatCommand(std::string text) {
    if (text.size() <= 1 || text[0] != '/')
        return text;
    for (size_t index = 1; index < text.size() && text[index] != ' '; index++)
        if (text[index] >= 'A' && text[index] <= 'Z')
            text[index] = static_cast<char>(text[index] - 'A' + 'a');
    return text;
}

void chatMessageSent(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                     ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    std::string text = reader.readShortString();
    if (!reader.ok())
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> keepData = ClientData::of(client->clientData)->self;
    if (!allowChatLine(*client, *ClientData::of(client->clientData)))
        return;

    std::string line = client->name + ": " + normaliseChatCommand(std::move(text));
    // The log line ends at the first zero byte, and a name or text cannot start a line of its own.
    info(escapeForLog(std::string_view(line.c_str())));
    if (pd->lua && pd->scripts && keep)
        line = lineAfterListeners(*pd->scripts, keep, line);
    if (line.empty())
        return;
    if (line.size() > longestChatLine)
        line.resize(longestChatLine);
    if (server)
        server->broadcastChat(line);
}

_ENetPacket* makeChatSuggestionPacket(ServerProgramData::ChatSuggestion const& suggestion) {
    ByteWriter writer;
    writer.writeU8(wireId(ServerPacketId::chatSuggestion));
    writer.writeShortString(suggestion.commandName);
    writer.writeShortString(suggestion.suggestionText);
    return network::EnetPacket::make(writer.data().data(), writer.size(),
                                     network::packetFlagsFor(network::PacketChannel::handshake))
        .release();
}

void sendChatSuggestions(ServerProgramData const* data, network::JoinedClient* client) {
    for (auto const& suggestion : data->chatSuggestions)
        if (_ENetPacket* packet = makeChatSuggestionPacket(suggestion))
            client->send(network::EnetPacket(packet), network::PacketChannel::handshake);
}

} // namespace qvl::server

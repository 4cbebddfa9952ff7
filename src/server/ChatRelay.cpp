#include "server/ChatRelay.h"

#include <memory>

#include <enet/enet.h>
#include <lua.hpp>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/ClientLua.h"
#include "lua/EventManager.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

constexpr size_t longestChatLine = 255;

// The line after the "ClientChat" listeners; `line` as built when none left a usable text, and
// nothing when one of them failed: a filter that raised must not let its line through.
std::string lineAfterListeners(lua_State* L, std::shared_ptr<network::JoinedClient> const& client,
                               std::string const& line) {
    lua_settop(L, 0);
    lua::pushClientLua(L, client);
    lua_pushstring(L, line.c_str()); // a script string ends at the line's first zero byte
    if (lua::EventManager::callEvent(L, "ClientChat", 2) != lua::EventManager::Outcome::ran) {
        lua_settop(L, 0);
        return {};
    }
    std::string result = line;
    if (lua_gettop(L) > 0) {
        // lua_isstring is true for numbers too, which relay as their text.
        if (lua_isstring(L, -1))
            result = lua_tostring(L, -1);
        else
            error("First returned value for ClientChat event was not a string!");
    }
    lua_settop(L, 0);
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
                     void const* programData) {
    auto const* pd = static_cast<ServerProgramData const*>(programData);
    if (!client || !client->clientData || !pd)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    std::string text = reader.readShortString();
    if (!reader.ok())
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> keepData = client->clientData->self;

    std::string line = client->name + ": " + normaliseChatCommand(std::move(text));
    // The log line ends at the first zero byte, and a name or text cannot start a line of its own.
    info(escapeForLog(std::string_view(line.c_str())));
    if (pd->lua && keep)
        line = lineAfterListeners(pd->lua, keep, line);
    if (line.empty())
        return;
    if (line.size() > longestChatLine)
        line.resize(longestChatLine);
    if (server)
        server->broadcastChat(line);
}

_ENetPacket* makeChatSuggestionPacket(ServerProgramData::ChatSuggestion const& suggestion) {
    ByteWriter writer;
    writer.writeU8(43);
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

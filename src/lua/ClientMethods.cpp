// The client methods that read what the server knows of a player, set what the player may do and
// talk to the player. The bodies, camera and dialogs are in ClientControlMethods.cpp.
#include "lua/ClientMethods.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <enet/enet.h>
#include <lua.hpp>

#include "bricks/Brick.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "lua/ClientLua.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

using network::JoinedClient;
using server::ClientData;

namespace {

// A record reader's player: exactly the client table, else "Expected 1 argument <usage>".
std::shared_ptr<JoinedClient> popOnlyClient(lua_State* state, std::string const& usage) {
    if (lua_gettop(state) != 1) {
        refuse(state, "Expected 1 argument " + usage);
        return nullptr;
    }
    return popClientLua(state);
}

// The record readers: the value of a live record, nothing otherwise.
int readRecord(lua_State* state, char const* usage, std::function<void(JoinedClient const&)> const& push) {
    auto client = popOnlyClient(state, usage);
    if (!client)
        return 0;
    push(*client);
    return 1;
}

// The flag and value methods of accepted players: each opens its scope, takes the player with
// popClientData and the usage text.
int readFlag(lua_State* state, char const* name, bool (*get)(ClientData const&)) {
    LogScope scope(std::string("(LUA) client:") + name);
    auto player = popClientData(state, 1, std::string("client:") + name + "()");
    if (!player)
        return 0;
    lua_pushboolean(state, get(*player));
    return 1;
}

int setFlag(lua_State* state, char const* name, char const* argument, void (*set)(lua_State*, ClientData&, bool)) {
    LogScope scope(std::string("(LUA) client:") + name);
    bool value = lua_gettop(state) >= 2 && lua_toboolean(state, 2);
    auto player = popClientData(state, 2, std::string("client:") + name + "(" + argument + ")");
    if (player)
        set(state, *player, value);
    return 0;
}

// centerPrint and bottomPrint(text[, durationMS[, red, green, blue]]).
int printToClient(lua_State* state, bool bottom) {
    std::string const name = bottom ? "client:bottomPrint" : "client:centerPrint";
    PrintArguments print;
    if (!readPrintArguments(state, 2, name, print))
        return 0;
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client)
        return refuse(state, "Invalid client object passed to " + name);
    if (bottom)
        client->sendBottomPrint(print.text, print.durationMs, print.colour[0], print.colour[1], print.colour[2]);
    else
        client->sendCenterPrint(print.text, print.durationMs, print.colour[0], print.colour[1], print.colour[2]);
    return 0;
}

} // namespace

// message(message): one chat line to the player, cut to 255 bytes; nothing for an empty text.
int LUA_clientMessage(lua_State* state) {
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 2 arguments client:message(message)");
    std::string text;
    if (!readText(state, 2, text))
        return refuse(state, "Expected string for message");
    lua_settop(state, 1);
    if (text.empty()) {
        lua_settop(state, 0);
        return 0;
    }
    text.resize(std::min<size_t>(text.size(), 255));
    if (auto client = popClientLua(state))
        client->sendChat(text);
    return 0;
}

// kick(): disconnects the player with code 1003 once its queued packets are out.
int LUA_clientKick(lua_State* state) {
    auto client = popOnlyClient(state, "client:kick()");
    if (client)
        client->kick(network::KickReason::kickedByScript);
    return 0;
}

int LUA_clientGetName(lua_State* state) {
    return readRecord(state, "client:getName()",
                      [&](auto const& client) { lua_pushstring(state, client.name.c_str()); });
}

int LUA_clientGetIP(lua_State* state) {
    return readRecord(state, "client:getIP()",
                      [&](auto const& client) { lua_pushstring(state, client.address.c_str()); });
}

int LUA_clientGetID(lua_State* state) {
    return readRecord(state, "client:getID()", [&](auto const& client) { lua_pushinteger(state, client.netId); });
}

// getPing() -> the mean round-trip time in ms as ENet keeps it; 0 once the player was kicked.
int LUA_clientGetPing(lua_State* state) {
    return readRecord(state, "client:getPing()", [&](auto const& client) {
        lua_pushinteger(state, client.peer ? static_cast<lua_Integer>(client.peer->roundTripTime) : 0);
    });
}

// getPacketLoss() -> ENet's fixed-point mean packet loss, unconverted; 0 without a peer.
int LUA_clientGetPacketLoss(lua_State* state) {
    return readRecord(state, "client:getPacketLoss()", [&](auto const& client) {
        lua_pushinteger(state, client.peer ? static_cast<lua_Integer>(client.peer->packetLoss) : 0);
    });
}

int LUA_clientIsAdmin(lua_State* state) {
    return readRecord(state, "client:isAdmin()", [&](auto const& client) { lua_pushboolean(state, client.admin); });
}

int LUA_clientGetAccountId(lua_State* state) {
    return readRecord(state, "client:getAccountId()",
                      [&](auto const& client) { lua_pushinteger(state, client.accountId); });
}

int LUA_clientIsGuest(lua_State* state) {
    return readRecord(state, "client:isGuest()",
                      [&](auto const& client) { lua_pushboolean(state, client.accountId == 0); });
}

// getTimeConnected() -> seconds since the join was accepted.
int LUA_clientGetTimeConnected(lua_State* state) {
    LogScope scope("(LUA) client:getTimeConnected");
    auto player = popClientData(state, 1, "client:getTimeConnected()");
    if (!player)
        return 0;
    auto now = static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0));
    lua_pushnumber(state, static_cast<uint32_t>(now - player->joinedMs) / 1000.0);
    return 1;
}

int LUA_clientCenterPrint(lua_State* state) { return printToClient(state, false); }
int LUA_clientBottomPrint(lua_State* state) { return printToClient(state, true); }

// playSound and setAudioEffect are with the other sound bindings, in SoundLua.cpp.

// setVignette(red, green, blue, alpha, strength, durationMS): colour clamped to 0..1, alpha and
// strength to 0..10, the duration to 0..3600000 whole ms. NaN is no number here: it would
// become an undefined integer and a colour that clamps to nothing.
int LUA_clientSetVignette(lua_State* state) {
    LogScope scope("(LUA) client:setVignette");
    std::string const usage = "client:setVignette(red, green, blue, alpha, strength, durationMS)";
    if (lua_gettop(state) != 7)
        return refuse(state, "Expected 6 arguments " + usage);
    double values[6];
    for (int place = 0; place < 6; place++)
        if (!readNumber(state, 2 + place, values[place]) || std::isnan(values[place]))
            return refuse(state, "Argument " + std::to_string(place + 1) + " is not a number " + usage);
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client)
        return refuse(state, "Invalid client object passed to client:setVignette");
    auto clamped = [&](int place, double high) { return static_cast<float>(std::clamp(values[place], 0.0, high)); };
    client->sendVignette(clamped(0, 1), clamped(1, 1), clamped(2, 1), clamped(3, 10), clamped(4, 10),
                         static_cast<unsigned>(std::clamp(values[5], 0.0, 3600000.0)));
    return 0;
}

// setScoreText(text): tabs and line breaks become blanks, cut to 255 bytes; a changed text is
// sent with the next player list.
int LUA_clientSetScoreText(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) client:setScoreText");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected client:setScoreText(text)");
    std::string text;
    if (!readText(state, 2, text))
        return refuse(state, "Invalid text passed to client:setScoreText");
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client || !client->clientData)
        return refuse(state, "Invalid client object passed to client:setScoreText");
    std::replace_if(
        text.begin(), text.end(), [](char byte) { return byte == '\t' || byte == '\n' || byte == '\r'; }, ' ');
    text.resize(std::min<size_t>(text.size(), 255));
    if (text == server::ClientData::of(client->clientData)->scoreText)
        return 0;
    server::ClientData::of(client->clientData)->scoreText = text;
    if (served)
        served->playerListDirty = true;
    return 0;
}

int LUA_clientGetScoreText(lua_State* state) {
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected client:getScoreText()");
    auto client = popClientLua(state);
    if (!client || !client->clientData)
        return refuse(state, "Invalid client object passed to client:getScoreText");
    lua_pushstring(state, server::ClientData::of(client->clientData)->scoreText.c_str());
    return 1;
}

// setVoiceMuted(muted): while muted none of the player's voice frames is relayed.
int LUA_clientSetVoiceMuted(lua_State* state) {
    return setFlag(state, "setVoiceMuted", "muted", [](lua_State*, ClientData& player, bool muted) {
        player.voiceMuted = muted;
        char const packet[] = {char(wireId(ServerPacketId::voiceStatus)), 0, char(muted ? 1 : 0)};
        if (player.client)
            player.client->send(packet, sizeof packet, network::PacketChannel::events);
    });
}

int LUA_clientIsVoiceMuted(lua_State* state) {
    return readFlag(state, "isVoiceMuted", [](ClientData const& player) { return player.voiceMuted; });
}

int LUA_clientIsTalking(lua_State* state) {
    return readFlag(state, "isTalking", [](ClientData const& player) { return player.talking; });
}

int LUA_clientSetJetsEnabled(lua_State* state) {
    return setFlag(state, "setJetsEnabled", "enabled", [](lua_State*, ClientData& player, bool enabled) {
        player.jetsEnabled = enabled;
        for (auto& controller : player.controllers)
            controller.jetsEnabled = enabled;
        player.sendAbilities();
    });
}

int LUA_clientGetJetsEnabled(lua_State* state) {
    return readFlag(state, "getJetsEnabled", [](ClientData const& player) { return player.jetsEnabled; });
}

// setWalkSpeedScale(scale): 0.01 to 2.55 (NaN: 1), for the player and every controller.
int LUA_clientSetWalkSpeedScale(lua_State* state) {
    LogScope scope("(LUA) client:setWalkSpeedScale");
    double scale = lua_gettop(state) >= 2 ? lua_tonumberx(state, 2, nullptr) : 0.0;
    auto player = popClientData(state, 2, "client:setWalkSpeedScale(scale)");
    if (!player)
        return 0;
    float stored = std::isnan(scale) ? 1.0f : static_cast<float>(std::clamp(scale, 0.01, 2.55));
    player->walkSpeedScale = stored;
    for (auto& controller : player->controllers)
        controller.walkSpeedScale = stored;
    player->sendAbilities();
    return 0;
}

int LUA_clientGetWalkSpeedScale(lua_State* state) {
    LogScope scope("(LUA) client:getWalkSpeedScale");
    auto player = popClientData(state, 1, "client:getWalkSpeedScale()");
    if (!player)
        return 0;
    lua_pushnumber(state, player->walkSpeedScale);
    return 1;
}

int LUA_clientSetFlashlightEnabled(lua_State* state) {
    return setFlag(state, "setFlashlightEnabled", "enabled", [](lua_State* state, ClientData& player, bool enabled) {
        player.flashlightAllowed = enabled;
        if (!enabled && serverData(state))
            player.setFlashlight(serverData(state), false, glm::vec3(1.0f));
        player.sendAbilities();
    });
}

int LUA_clientGetFlashlightEnabled(lua_State* state) {
    return readFlag(state, "getFlashlightEnabled", [](ClientData const& player) { return player.flashlightAllowed; });
}

int LUA_clientSetFreeCameraEnabled(lua_State* state) {
    return setFlag(state, "setFreeCameraEnabled", "enabled", [](lua_State* state, ClientData& player, bool enabled) {
        player.freeCameraAllowed = enabled;
        if (!enabled && serverData(state))
            player.setFreeCamera(serverData(state), false);
        player.sendAbilities();
    });
}

int LUA_clientGetFreeCameraEnabled(lua_State* state) {
    return readFlag(state, "getFreeCameraEnabled", [](ClientData const& player) { return player.freeCameraAllowed; });
}

int LUA_clientGetFreeCamera(lua_State* state) {
    return readFlag(state, "getFreeCamera", [](ClientData const& player) { return player.freeCameraOn; });
}

// getPaintColor() -> red, green, blue, alpha in 0..1
int LUA_clientGetPaintColor(lua_State* state) {
    LogScope scope("(LUA) client:getPaintColor");
    auto player = popPaintingClient(state, "client:getPaintColor()");
    if (!player)
        return 0;
    for (uint8_t byte : player->paintColor)
        lua_pushnumber(state, byte / 255.0);
    return 4;
}

// getPaintMaterial() -> "None", "Undulo", ... "Rainbow"
int LUA_clientGetPaintMaterial(lua_State* state) {
    LogScope scope("(LUA) client:getPaintMaterial");
    auto player = popPaintingClient(state, "client:getPaintMaterial()");
    if (!player)
        return 0;
    lua_pushstring(state, bricks::brickMaterialNames[std::min<int>(player->paintMaterial, bricks::maxBrickMaterial)]);
    return 1;
}

} // namespace qvl::lua

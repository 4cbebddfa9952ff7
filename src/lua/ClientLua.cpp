/*
 * Gives Lua scripts the server-wide player functions and the client handle that the client methods
 * are called on. A player goes out to a script through pushClientLua and comes back through
 * popClientLua; popClientData and popPaintingClient build on the latter and also demand
 * ClientData, the mark of an accepted player. The global functions check their arguments and then
 * act on the network server or on the server program data, both looked up from the Lua state and
 * either possibly absent. registerClientFunctions ties this together by publishing the globals and
 * building the handle's metatable from the method table.
 */
#include "lua/ClientLua.h"

#include <algorithm>

#include <lua.hpp>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/ClientMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/LuaObjectCache.h"
#include "lua/WeakPtrLua.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ChatRelay.h"
#include "server/ClientData.h"
#include "server/CustomDecalSharing.h"

namespace qvl::lua {

using network::JoinedClient;

namespace {

// Pushing and popping a client both pass this tag, so the two sides have to keep using the same
// one.
constexpr auto clientKind = simulation::SimObjectType::client;

// Has to be asked before forEachAccepted or any direct use of the endpoint, since those
// dereference it untested. On false the error is already logged and the caller just returns no
// values.
bool haveServer(lua_State* state) {
    if (serverEndpoint(state))
        return true;
    error("Server not set");
    return false;
}

// Accepted players are those with their ClientData, in the server's connection order.
template <typename Visit>
void forEachAccepted(lua_State* state, Visit visit) {
    // Not tested for null here: the caller has passed haveServer first.
    network::Server* endpoint = serverEndpoint(state);
    // A connection without ClientData is skipped and takes no place. With connections A, B and C
    // where B has none yet, the visitor sees A and C, so C is at place 1. The visitor answers true
    // to go on and false to stop.
    for (size_t index = 0; index < endpoint->getNumClients(); index++)
        if (auto client = endpoint->getClientByIndex(static_cast<unsigned>(index)); client && client->clientData)
            if (!visit(client))
                return;
}

// getNumClients() -> the number of accepted players.
int LUA_getNumClients(lua_State* state) {
    if (lua_gettop(state) != 0)
        return refuse(state, "Expected 0 arguments getNumClients()");
    if (!haveServer(state))
        return 0;
    lua_Integer count = 0;
    // The comma expression counts the player and then answers true, so the walk never stops early.
    forEachAccepted(state, [&](auto const&) { return ++count, true; });
    lua_pushinteger(state, count);
    return 1;
}

// getClientIdx(index) -> the accepted player at that place, from 0.
int LUA_getClientIdx(lua_State* state) {
    LogScope scope("(LUA) getClientIdx");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 arguments getClientIdx(index)");
    if (!haveServer(state))
        return 0;
    auto index = static_cast<int32_t>(lua_tointegerx(state, 1, nullptr));
    int32_t place = 0;
    std::shared_ptr<JoinedClient> found;
    // Places count accepted players only, so a player's place can shift as others come and go; it
    // is no lasting identity. For index 1 the visitor passes place 0, stores the player at place 1
    // and stops there, because found is then set.
    forEachAccepted(state, [&](auto const& client) {
        if (place++ == index)
            found = client;
        return !found;
    });
    // A negative index matches no place, as counting starts at 0, and ends here like one past the
    // end. The second walk just finds the size for the message.
    if (index < 0 || !found) {
        int32_t size = 0;
        forEachAccepted(state, [&](auto const&) { return ++size, true; });
        error("Invalid client index passed, size: " + std::to_string(size) + ", index: " + std::to_string(index));
        return 0;
    }
    pushClientLua(state, found);
    return 1;
}

// centerPrintAll and bottomPrintAll(text[, durationMS[, red, green, blue]]).
int printAll(lua_State* state, char const* name, bool bottom) {
    PrintArguments print;
    // Reads the arguments off the stack, so it must come before the stack is cleared; print holds
    // what is needed afterwards.
    if (!readPrintArguments(state, 1, name, print))
        return 0;
    lua_settop(state, 0);
    if (!haveServer(state))
        return 0;
    // One packet builder serves both positions, and its last argument picks the bottom one.
    serverEndpoint(state)->broadcast(JoinedClient::makeCenterPrintPacket(print.text, print.durationMs, print.colour[0],
                                                                         print.colour[1], print.colour[2], bottom),
                                     network::PacketChannel::events);
    return 0;
}

int LUA_centerPrintAll(lua_State* state) { return printAll(state, "centerPrintAll", false); }
int LUA_bottomPrintAll(lua_State* state) { return printAll(state, "bottomPrintAll", true); }

// messageAll(message): one chat line to every player.
int LUA_messageAll(lua_State* state) {
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument messageAll(message)");
    std::string text;
    if (!readText(state, 1, text))
        return refuse(state, "Expected string for message");
    lua_settop(state, 0);
    // An empty message is dropped silently, without an error.
    if (text.empty())
        return 0;
    // Cuts by bytes, not by characters: a 300-byte message goes out as its first 255 bytes.
    if (text.size() > 255)
        text.resize(255);
    if (haveServer(state))
        serverEndpoint(state)->broadcastChat(text);
    return 0;
}

// registerChatSuggestion(commandName, suggestionText): registers or replaces one suggestion
// and sends it to every player.
int LUA_registerChatSuggestion(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) registerChatSuggestion");
    std::string name, text;
    if (lua_gettop(state) != 2 || !readText(state, 1, name) || !readText(state, 2, text))
        return refuse(state, "Expected registerChatSuggestion(commandName, suggestionText)");
    lua_settop(state, 0);
    // Takes off one slash at most. Together with the lowercasing below, "/Help" and "help" end up
    // as the same command. The checks that follow must see this final form: a lone "/" becomes
    // empty here and is refused.
    if (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    name = lowercase(name, false);
    if (name.empty()) {
        error("Command name can't be empty");
        return 0;
    }
    if (name.find_first_of(" \t\r\n") != std::string::npos) {
        error("Command name " + name + " can't contain spaces, a command ends at the first space");
        return 0;
    }
    if (name.size() > 64) {
        error("Command name " + name + " is over 64 characters");
        return 0;
    }
    // The default text shows the command as a player would type it, "/help" for "help". It is at
    // most 65 bytes long, so the cut below can only affect text given by the script.
    if (text.empty())
        text = "/" + name;
    if (text.size() > 255) {
        error("Suggestion text for " + name + " is over 255 characters, cutting it short");
        text.resize(255);
    }
    if (!served)
        return 0;
    auto& suggestions = served->chatSuggestions;
    // The name is the key. Registering it again changes the text and keeps the entry's place in
    // the list, while a new name goes to the end.
    auto entry = std::find_if(suggestions.begin(), suggestions.end(),
                              [&](auto const& suggestion) { return suggestion.commandName == name; });
    if (entry == suggestions.end())
        entry = suggestions.insert(suggestions.end(), {name, text});
    else
        entry->suggestionText = text;
    // The suggestion is stored already, so having no endpoint only means that nothing is sent now.
    if (network::Server* endpoint = serverEndpoint(state))
        endpoint->broadcast(server::makeChatSuggestionPacket(*entry), network::PacketChannel::handshake);
    return 0;
}

// setCustomDecalsAllowed(allowed): a boolean, not merely a true value.
int LUA_setCustomDecalsAllowed(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setCustomDecalsAllowed");
    // The type is checked because lua_toboolean counts everything except nil and false as true: 0
    // or the string "false" would otherwise switch decals on.
    if (lua_gettop(state) != 1 || !lua_isboolean(state, 1))
        return refuse(state, "Expected setCustomDecalsAllowed(allowed)");
    bool allowed = lua_toboolean(state, 1);
    lua_settop(state, 0);
    if (served)
        server::setCustomDecalsAllowed(serverEndpoint(state), served, allowed);
    return 0;
}

// Arguments are ignored. Without server data it returns no value, which a script reads as nil
// rather than false.
int LUA_getCustomDecalsAllowed(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushboolean(state, served->customDecalsAllowed);
    return 1;
}

// setServerName(name) -> true when the name was taken. Control characters are dropped and
// blanks trimmed; 1 to 64 bytes must remain.
int LUA_setServerName(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setServerName");
    std::string text;
    if (lua_gettop(state) != 1 || !readText(state, 1, text)) {
        refuse(state, "Expected setServerName(name)");
        // Unlike most functions here, a refused call still returns a value, so a script can test
        // the result in every case.
        lua_pushboolean(state, false);
        return 1;
    }
    lua_settop(state, 0);
    std::string name;
    // The cast matters where char is signed: bytes from 128 up, as in UTF-8 text, would be
    // negative there and be dropped as control characters.
    for (char byte : text)
        if (static_cast<unsigned char>(byte) > 31 && byte != 127)
            name += byte;
    size_t first = name.find_first_not_of(' ');
    // An all-blank name has no first position, and substr would throw on npos, hence the separate
    // case. For "  My\tServer " the tab is gone already, first is 2 and the last non-blank is 9,
    // so 8 characters remain: "MyServer".
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    // The length is measured after cleaning, so a longer argument can still be taken if enough
    // blanks or control characters fall away.
    bool taken = !name.empty() && name.size() <= 64 && served;
    if (taken) {
        served->serverName = name;
        // Nothing is sent from here; the flag leaves that to whoever reads it.
        served->heartbeatDue = true;
    } else {
        error("setServerName: the name has to be 1 to 64 characters");
    }
    lua_pushboolean(state, taken);
    return 1;
}

int LUA_getServerName(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    // Lua makes its own copy of the string, so a later rename does not affect a value the script
    // already holds.
    lua_pushstring(state, served->serverName.c_str());
    return 1;
}

} // namespace

// Reads text, duration and colour starting at stack index first, which lets a method with the
// client at index 1 pass 2. It leaves a good call's stack in place for the caller to clear. On
// false the error has been reported and print may be partly filled, so it must not be used.
bool readPrintArguments(lua_State* state, int first, std::string const& name, PrintArguments& print) {
    int count = lua_gettop(state) - first + 1;
    // Colour comes as a whole or not at all, so 3 and 4 are refused. With first 1 and five values
    // on the stack, count is 5 - 1 + 1 = 5.
    if (count != 1 && count != 2 && count != 5) {
        refuse(state, "Expected " + name + "(text[,durationMS[,red,green,blue]])");
        return false;
    }
    // Kept wide until it has been checked against the limit: narrowed first, 4294967297 would turn
    // into 1 ms. A value that Lua cannot convert to an integer, such as 1.5, reads as 0.
    long long duration = count >= 2 ? lua_tointegerx(state, first + 1, nullptr) : 3000;
    if (count == 5)
        for (int channel = 0; channel < 3; channel++)
            print.colour[channel] = static_cast<float>(lua_tonumberx(state, first + 2 + channel, nullptr));
    if (!readText(state, first, print.text)) {
        refuse(state, "Invalid text passed to " + name);
        return false;
    }
    // A negative or oversized duration shows the text for the longest time, 60 seconds.
    print.durationMs = duration < 0 || duration > JoinedClient::maxPrintMs ? JoinedClient::maxPrintMs
                                                                           : static_cast<unsigned>(duration);
    return true;
}

// The client must not be null, as its netId is read here.
void pushClientLua(lua_State* state, std::shared_ptr<JoinedClient> const& client) {
    pushHandle<JoinedClient>(state, client, clientKind, client->netId, clientMetatable, clientPtrMetatable);
}

// Callers first trim the stack so that the client is the one value left, and test the result for
// null before using it.
std::shared_ptr<JoinedClient> popClientLua(lua_State* state) {
    return popHandle<JoinedClient>(state, clientKind, clientPtrMetatable, "JoinedClient");
}

// expected is the number of values that must be on the stack, the client at index 1 included.
// Values above the client are discarded, so the caller reads or pops them beforehand;
// openPrintMenu pops its brick and then expects 1. The stack is empty after a client was looked
// up. The shared pointer returned keeps the ClientData alive while the caller works with it.
std::shared_ptr<server::ClientData> popClientData(lua_State* state, int expected, std::string const& usage) {
    if (lua_gettop(state) != expected) {
        refuse(state, "Expected " + usage);
        return nullptr;
    }
    lua_settop(state, 1);
    auto client = popClientLua(state);
    lua_settop(state, 0);
    if (!client || !client->clientData) {
        error("Invalid client object passed to " + usage);
        return nullptr;
    }
    return server::ClientData::of(client->clientData)->self;
}

// For methods that take nothing but the client. Unlike popClientData it does no clearing of the
// stack itself.
std::shared_ptr<server::ClientData> popPaintingClient(lua_State* state, std::string const& usage) {
    if (lua_gettop(state) != 1) {
        refuse(state, "Expected 1 argument " + usage);
        return nullptr;
    }
    auto client = popClientLua(state);
    if (!client || !client->clientData) {
        error("Invalid client passed to " + usage);
        return nullptr;
    }
    return server::ClientData::of(client->clientData)->self;
}

namespace {

// The strings are the names scripts call on a client, so changing one breaks those scripts. The
// null pair marks the end of the array and has to stay last.
luaL_Reg const clientMethods[] = {
    {"message", LUA_clientMessage},
    {"kick", LUA_clientKick},
    {"getName", LUA_clientGetName},
    {"getIP", LUA_clientGetIP},
    {"getID", LUA_clientGetID},
    {"getPing", LUA_clientGetPing},
    {"getTimeConnected", LUA_clientGetTimeConnected},
    {"isAdmin", LUA_clientIsAdmin},
    {"getAccountId", LUA_clientGetAccountId},
    {"isGuest", LUA_clientIsGuest},
    {"giveControl", LUA_clientGiveControl},
    {"removeControl", LUA_clientRemoveControl},
    {"getControlledIdx", LUA_clientGetControlledIdx},
    {"getNumControlled", LUA_clientGetNumControlled},
    {"bindCamera", LUA_clientBindCamera},
    {"staticCamera", LUA_clientStaticCamera},
    {"setDefaultController", LUA_clientSetDefaultController},
    {"getPacketLoss", LUA_clientGetPacketLoss},
    {"getCursorItem", LUA_clientGetCursorItem},
    {"centerPrint", LUA_clientCenterPrint},
    {"bottomPrint", LUA_clientBottomPrint},
    {"playSound", LUA_clientPlaySound},
    {"setVignette", LUA_clientSetVignette},
    {"setScoreText", LUA_clientSetScoreText},
    {"getScoreText", LUA_clientGetScoreText},
    {"setAudioEffect", LUA_clientSetAudioEffect},
    {"setVoiceMuted", LUA_clientSetVoiceMuted},
    {"isVoiceMuted", LUA_clientIsVoiceMuted},
    {"isTalking", LUA_clientIsTalking},
    {"setJetsEnabled", LUA_clientSetJetsEnabled},
    {"getJetsEnabled", LUA_clientGetJetsEnabled},
    {"setWalkSpeedScale", LUA_clientSetWalkSpeedScale},
    {"getWalkSpeedScale", LUA_clientGetWalkSpeedScale},
    {"setFlashlightEnabled", LUA_clientSetFlashlightEnabled},
    {"getFlashlightEnabled", LUA_clientGetFlashlightEnabled},
    {"setFreeCameraEnabled", LUA_clientSetFreeCameraEnabled},
    {"getFreeCameraEnabled", LUA_clientGetFreeCameraEnabled},
    {"getFreeCamera", LUA_clientGetFreeCamera},
    {"applyAppearance", LUA_clientApplyAppearance},
    {"openWrenchDialog", LUA_clientOpenWrenchDialog},
    {"openPrintMenu", LUA_clientOpenPrintMenu},
    {"getPaintColor", LUA_clientGetPaintColor},
    {"getPaintMaterial", LUA_clientGetPaintMaterial},
    {nullptr, nullptr},
};

// Called without a client, so their own arguments start at index 1. The closing null pair is
// needed here too.
luaL_Reg const clientFunctions[] = {
    {"getNumClients", LUA_getNumClients},
    {"getClientIdx", LUA_getClientIdx},
    {"centerPrintAll", LUA_centerPrintAll},
    {"bottomPrintAll", LUA_bottomPrintAll},
    {"messageAll", LUA_messageAll},
    {"registerChatSuggestion", LUA_registerChatSuggestion},
    {"setCustomDecalsAllowed", LUA_setCustomDecalsAllowed},
    {"getCustomDecalsAllowed", LUA_getCustomDecalsAllowed},
    {"setServerName", LUA_setServerName},
    {"getServerName", LUA_getServerName},
    {nullptr, nullptr},
};

} // namespace

void registerClientFunctions(lua_State* state) {
    registerGlobals(state, clientFunctions);
    // Uses the same two metatable names as pushClientLua, which is how a pushed client gets the
    // methods above.
    makeKindMetatable<JoinedClient>(state, clientMetatable, clientPtrMetatable, clientMethods);
}

} // namespace qvl::lua

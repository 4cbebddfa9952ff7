#pragma once

#include <memory>
#include <string>

#include "server/ServerProgramData.h"

struct lua_State;
struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
}
namespace qvl::server {
class ClientData;
}

// The client kind: each connected player reaches scripts as a table {id = net id, type = 3,
// ptr = weak reference to its JoinedClient} with the metatable `metatable_client`, and the
// globals that work on all players (counting, printing, chat suggestions, the server name).

namespace qvl::lua {

constexpr char const* clientMetatable = "metatable_client";
constexpr char const* clientPtrMetatable = "metatable_client_ptr";

// [-0, +1, m] Pushes the player's table: the cached one while it still refers to this record,
// else a new one, cached under (3, net id). The pointer must not be empty.
void pushClientLua(lua_State* state, std::shared_ptr<network::JoinedClient> const& client);
// [-1, +0, -] Pops the value on the top of the stack (always exactly one) and returns the
// player it designates, or empty after logging why.
std::shared_ptr<network::JoinedClient> popClientLua(lua_State* state);
// [-n, +0, -] For methods of accepted players: with exactly `expected` values on the stack reads
// the bottom one as a player; empties the stack. Empty, with "Invalid client object passed to
// <usage>" or "Expected <usage>", when there is no accepted player.
std::shared_ptr<server::ClientData> popClientData(lua_State* state, int expected, std::string const& usage);
// [-n, +0, -] The same for the one-argument paint getters: "Invalid client passed to <usage>"
// or "Expected 1 argument <usage>".
std::shared_ptr<server::ClientData> popPaintingClient(lua_State* state, std::string const& usage);

// The arguments of the centre and bottom prints from `first` on: text[, durationMS[, red, green,
// blue]]; 3000 ms and white unless given, the duration capped at 60000 ms (a negative one too).
struct PrintArguments {
    std::string text;
    unsigned durationMs = 3000;
    float colour[3] = {1, 1, 1};
};
// [-0, +0, -] False after logging "Expected <name>(text[,durationMS[,red,green,blue]])" for
// another count or "Invalid text passed to <name>" (the stack is then emptied).
bool readPrintArguments(lua_State* state, int first, std::string const& name, PrintArguments& print);

// Registers getNumClients, getClientIdx, centerPrintAll, bottomPrintAll, messageAll,
// registerChatSuggestion, setCustomDecalsAllowed, getCustomDecalsAllowed, setServerName and
// getServerName, then makes `metatable_client`.
void registerClientFunctions(lua_State* state);

} // namespace qvl::lua

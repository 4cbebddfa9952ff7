#pragma once

struct lua_State;

namespace qvl {
struct ExecutableArguments;
}
namespace qvl::network {
class Server;
}
namespace qvl::server {
class ServerProgramData;
}

namespace qvl::lua {

// What a script state's bindings work on: the running server's state and the program's
// arguments. The script host keeps one and stores its address in the state's registry as it
// makes the state; the server attaches itself through ScriptEvents::attachServer and detaches
// before it takes itself apart. A state with nothing attached (a bare host, a server that is
// stopping) answers null, and the bindings do what they do without a server.
struct HostedServer {
    server::ServerProgramData* data = nullptr;
    ExecutableArguments* arguments = nullptr;
};

// [-0, +0, -] Makes `hosted` the state's (null: none). The caller keeps it alive while the state
// can run.
void setHostedServer(lua_State* L, HostedServer const* hosted);
// [-0, +0, -] The state's server, all null when none is attached. One registry lookup, nothing
// allocated: bindings call it on every call.
HostedServer const& hostedServer(lua_State* L);
inline server::ServerProgramData* serverData(lua_State* L) { return hostedServer(L).data; }
// The attached server's network endpoint (ServerProgramData::endpoint); null without one.
network::Server* serverEndpoint(lua_State* L);
inline ExecutableArguments* serverArguments(lua_State* L) { return hostedServer(L).arguments; }

} // namespace qvl::lua

#pragma once

#include <string>

struct _ENetPacket;

namespace qvl {
class SettingManager;
}
namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// The eval console: administrators log in with the eval password (request 4) and run Lua
// statements in the server's script state (request 5); the tick mirrors the log to them.

namespace qvl::server {

class ServerProgramData;

// The wording of the error line of a console turned on with a guessable password.
extern char const* const weakEvalPasswordMessage;

// Sets `evalEnabled` and `evalPassword` from hosting/useevalpassword and hosting/evalpassword.
// A console turned on with an empty, single-blank or default ("plumtree") password logs
// weakEvalPasswordMessage and stays off. Called once while the server is built.
void applyEvalConsoleSettings(ServerProgramData& pd, SettingManager const& settings);
// The same rule from the two values.
void applyEvalConsoleSettings(ServerProgramData& pd, bool useEvalPassword, std::string const& password);

// Request 4 (attemptEvalLogin; bytes in core/ProtocolIds.h). Answers packet 7: 255 logged in, 0
// wrong password. Ignored from a connection not yet accepted or while the console is off. The fifth
// failure of an address within ten minutes kicks the connection (1002), and so does any further
// attempt from that address until its failures age out.
void attemptEvalLogin(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      ServerProgramData const* pd);
// Request 5 (parseEvalCommand; bytes in core/ProtocolIds.h). Runs the statement (up to its first
// zero byte) in the server's Lua state for a logged-in player with the right password, or for the
// hosting client's own player on a server that makes it administrator. What it logs, and its error,
// reach the administrators through the log; its results are dropped.
void parseEvalCommand(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      ServerProgramData const* pd);

} // namespace qvl::server

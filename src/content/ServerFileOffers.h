#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::server {
class ServerProgramData;
}

namespace qvl::content {

// The server's offer of content files to a joining player, the player's choice (request 31)
// and the transfer of the chosen files, after which the join data follows.
//
// Least form: no file server and no offered files. The offer list is always the empty packet
// [49][total 0, 4 bytes][0 entries], request 31 chooses nothing, and the join data follows it.

// Packet 52 (the transfer ticket) when a file server listens and files are offered: so far
// never, so nothing is sent.
void sendServerFileTicket(server::ServerProgramData const* data, network::JoinedClient* client);
// Packets 49, the offered files, on channel 0.
void sendServerFileList(server::ServerProgramData const* data, network::JoinedClient* client);

// Request 31: [31][count, 2 bytes][count ids, 2 bytes each]. Ignored when shorter than its
// ids, after the join data, or from a connection without a ClientData; otherwise, with
// nothing to send, the join data follows.
void serverFileRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                       void const* programData);
// Request 32, the next batch of file pieces: ignored unless a transfer is under way, which so
// far never is.
void serverFileResume(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      void const* programData);

} // namespace qvl::content

#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "content/ContentFile.h"

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::server {
class ClientData;
class ServerProgramData;
} // namespace qvl::server

namespace qvl::server {

// The server's offer of content files to joining players: the offer list that scripts, the
// sky and the terrain fill, the list sent at a join (packets 49), the player's choice (request
// 31) and the ENet transfer of the chosen files in batches of pieces (packets 50), one batch
// per request for more (request 32). When nothing is left to send the join data follows.
// Main thread only. With a file server listening, a transfer ticket (packet 52) goes ahead of
// the list, and what the TCP side channel did not deliver is asked for here.

// The ENet transfer: pieces of at most 1100 bytes, a batch ends past 524287 bytes and asks for
// the next one (flag bit 0) from its first piece past 262143 bytes.
constexpr uint32_t largestFilePiece = 1100;
constexpr uint64_t fullBatchBytes = 524288;
constexpr uint64_t halfBatchBytes = 262144;
// Pieces one player may leave unacknowledged before no more are sent. A player asks for the
// next batch only once it holds the asking piece, which leaves at most half a batch and the
// next batch unacknowledged; the rest of the room is for acknowledgements still on their way.
constexpr uint64_t mostHeldFileBytes = 4 * fullBatchBytes;
// ENet keeps no more reliable bytes in transit to a peer than its window (64 KiB unless a host
// sets bandwidths), so the transfer moves a window a round trip. While pieces go to a player
// the window is this: half the receive buffer ENet asks for on every host's socket (256 KiB),
// so a player who reads its socket late still finds room for all that is in transit, where a
// window the size of the buffer loses datagrams and waits for resends. It is set back when the
// transfer ends.
constexpr uint32_t fileTransferWindowBytes = 128 * 1024;

// Whether a file (or, with `isFolder`, a folder to walk) may be offered as far as where it lies
// goes; false with `reason` set when not: a path leaving the game folder (by its words, or once
// its links are followed, out of the top folder it names), or one in Config/, Logs/ or
// Downloads/, by its words or by its links.
bool offerLocationAllowed(std::string const& path, bool isFolder, std::string& reason);

// Offers the file at `path` (relative to the game folder) to joining players. False with
// `reason` set to why when refused: no server, a path not 1 to 255 bytes long, a location that
// offerLocationAllowed refuses, no content kind, not a regular file, a full list (4096), a size
// outside 1 byte to 64 MiB. An already offered path takes its new size and CRC-32 and keeps its id;
// when its size has left the range it keeps its earlier offer and the call fails with the size
// reason. Logs nothing but the accepted file's "Offering " line: callers log a refusal in their
// words.
bool addServerFile(server::ServerProgramData* data, std::string const& path, std::string& reason);

// Packet 52, the transfer ticket: [52][port, 2][32-character token], sent only when the file
// server listens and something is offered. Without it the player takes every file over ENet.
void sendServerFileTicket(server::ServerProgramData const* data, network::JoinedClient* client);
// The whole offer list as packets 49 on channel 0: [49][total, 4][n, 1] and n entries of
// [id, 2][kind, 1][size, 4][crc, 4][path length, 1][path], at most 255 entries and 1099 bytes
// of entries a packet; one 6-byte packet when nothing is offered.
void sendServerFileList(server::ServerProgramData const* data, network::JoinedClient* client);

// Request 31: [31][count, 2][count ids, 2 each]. Ignored when shorter than its ids, after the
// join data, or from a player without a ClientData; after the player's fourth it is ignored with
// a line its request log limits. Out-of-range and repeated ids are dropped
// (each valid id keeps its first place); the transfer starts, and the join data follows once
// nothing is left to send.
void serverFileRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                       server::ServerProgramData const* pd);
// Request 32, the next batch: honoured once for each batch that asked for the next, and only
// while the player holds fewer than `mostHeldFileBytes` unacknowledged piece bytes; ignored
// otherwise, after the join data and while no transfer is under way. The join data follows the
// last batch.
void serverFileResume(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      server::ServerProgramData const* pd);

// Starts the ENet transfer of the ids (already checked and without repeats) and sends the first
// batch. True when nothing is left to send.
bool startServerFiles(server::ServerProgramData const* data, network::JoinedClient* client, server::ClientData& files,
                      std::span<uint16_t const> ids);
// Sends one batch of pieces, ending it early once the player holds `mostHeldFileBytes`
// unacknowledged. A file that cannot be opened or has changed size since it was
// offered is logged and left incomplete, and the transfer goes on with the next. True when every
// queued file has been handled ("Finished sending ..." is logged and the transfer ends).
bool sendNextServerFileBatch(server::ServerProgramData const* data, network::JoinedClient* client,
                             server::ClientData& files);

} // namespace qvl::server

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

class ServerProgramData;

// Files that go over the game connection travel in pieces of at most this many bytes.
constexpr uint32_t filePieceBytes = 1100;

// Sends the bytes to that player as packets of type `type` (37 or 46; bytes in
// network/SavePieceMessage), at the offsets 0, 1100, 2200, ..., reliably on the event channel, all
// at once.
void sendInPieces(network::JoinedClient const& client, uint8_t type, uint32_t id, std::string_view bytes);

// Takes a piece of a player's upload `id` of `total` bytes at `offset` into `bytes` (the upload
// in progress, whose first piece had `uploadId`). A first piece (offset 0) starts over, replacing
// any unfinished upload, and plays "UploadStart" to the player; any other piece must continue the
// upload, and one that would pass the total loses it. The whole file, taken out of `bytes`, once
// its last piece came; none before and for a piece ignored.
std::optional<std::string> takeUploadPiece(ServerProgramData const* pd, network::JoinedClient const* client,
                                           std::string& bytes, uint32_t& uploadId, uint32_t id, uint32_t total,
                                           uint32_t offset, std::string_view piece);

} // namespace qvl::server

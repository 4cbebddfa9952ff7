#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

// Files that go over the game connection travel in pieces of at most this many bytes.
constexpr uint32_t filePieceBytes = 1100;

// Sends the bytes to that player as packets [type][id u32][total u32][offset u32][piece], at the
// offsets 0, 1100, 2200, ..., reliably on the event channel, all at once.
void sendInPieces(network::JoinedClient const& client, uint8_t type, uint32_t id, std::string_view bytes);

// One player's upload in progress: the id of its first piece and the bytes so far.
struct UploadInProgress {
    enum class Step {
        ignored,  // not a piece of this upload, or one too many (the upload is then lost)
        waiting,  // taken, more to come
        complete, // the last piece: `bytes` holds the whole file
    };
    // Takes a piece of the upload `id` of `total` bytes at `offset`; a first piece (offset 0)
    // starts over, replacing any unfinished upload. `first` tells whether a new upload began,
    // whatever became of its piece.
    Step take(uint32_t id, uint32_t total, uint32_t offset, std::string_view piece, bool& first);

    std::string& bytes;
    uint32_t& id;
};

} // namespace qvl::server

/*
 * Cuts a file into packets that carry their offset, and joins a player's upload from such pieces,
 * which must arrive in order. The caller keeps the buffer and the upload id between calls.
 */
#include "server/UploadPieces.h"

#include <algorithm>

#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "network/SavePieceMessage.h"
#include "server/SoundPlayback.h"

namespace qvl::server {

void sendInPieces(network::JoinedClient const& client, uint8_t type, uint32_t id, std::string_view bytes) {
    auto total = static_cast<uint32_t>(bytes.size());
    // 2500 bytes go out as 1100, 1100 and 300; an empty file sends nothing.
    for (uint32_t offset = 0; offset < total; offset += filePieceBytes) {
        uint32_t length = std::min(filePieceBytes, total - offset);
        ByteWriter out;
        network::SavePieceMessage{type, id, total, offset, bytes.substr(offset, length)}.write(out);
        client.send(out.data().data(), static_cast<unsigned>(out.size()), network::PacketChannel::events);
    }
}

std::optional<std::string> takeUploadPiece(ServerProgramData const* pd, network::JoinedClient const* client,
                                           std::string& bytes, uint32_t& uploadId, uint32_t id, uint32_t total,
                                           uint32_t offset, std::string_view piece) {
    if (offset == 0) {
        bytes.clear();
        uploadId = id;
        playSoundFor(pd, client, "UploadStart", 1.0f, 1.0f);
    } else if (id != uploadId || offset != bytes.size()) {
        return std::nullopt;
    }
    // The held size is capped at `total` so that the subtraction cannot wrap: with 1000 bytes held
    // and a total of 800 the room left is 0.
    if (piece.size() > total - std::min<size_t>(bytes.size(), total)) {
        // Freed, not only emptied: a lost upload keeps none of its memory.
        std::string().swap(bytes);
        return std::nullopt;
    }
    bytes.append(piece);
    if (bytes.size() < total)
        return std::nullopt;
    // Swapping hands the bytes over without copying them.
    std::optional<std::string> file(std::in_place);
    file->swap(bytes);
    return file;
}

} // namespace qvl::server

#include "server/UploadPieces.h"

#include <algorithm>

#include "core/ByteReader.h"
#include "network/JoinedClient.h"

namespace qvl::server {

void sendInPieces(network::JoinedClient const& client, uint8_t type, uint32_t id, std::string_view bytes) {
    auto total = static_cast<uint32_t>(bytes.size());
    for (uint32_t offset = 0; offset < total; offset += filePieceBytes) {
        uint32_t length = std::min(filePieceBytes, total - offset);
        ByteWriter out;
        out.writeU8(type);
        out.writeU32(id);
        out.writeU32(total);
        out.writeU32(offset);
        out.writeBytes(bytes.data() + offset, length);
        client.send(out.data().data(), static_cast<unsigned>(out.size()), network::PacketChannel::events);
    }
}

UploadInProgress::Step UploadInProgress::take(uint32_t pieceId, uint32_t total, uint32_t offset,
                                              std::string_view piece, bool& first) {
    first = offset == 0;
    if (first) {
        bytes.clear();
        id = pieceId;
    } else if (pieceId != id || offset != bytes.size()) {
        return Step::ignored;
    }
    if (piece.size() > total - std::min<size_t>(bytes.size(), total)) {
        // Freed, not only emptied: a lost upload keeps none of its memory.
        std::string().swap(bytes);
        return Step::ignored;
    }
    bytes.append(piece);
    return bytes.size() < total ? Step::waiting : Step::complete;
}

} // namespace qvl::server

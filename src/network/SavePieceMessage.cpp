/*
 * Writes and reads a save piece without a length field for it, so the piece must come last in the
 * packet.
 */
#include "network/SavePieceMessage.h"

namespace qvl::network {

void SavePieceMessage::write(ByteWriter& out) const {
    out.writeU8(type);
    out.writeU32(id);
    out.writeU32(total);
    out.writeU32(offset);
    out.writeBytes(piece.data(), piece.size());
}

bool SavePieceMessage::read(ByteReader& in) {
    // The head is 1 + 3 * 4 = 13 bytes; a packet of exactly 13 reads as an empty piece.
    if (!in.has(headBytes))
        return false;
    type = in.readU8();
    id = in.readU32();
    total = in.readU32();
    offset = in.readU32();
    auto rest = in.readSpan(in.remaining());
    // The view owns nothing, so it must not outlive the bytes being read.
    piece = std::string_view(reinterpret_cast<char const*>(rest.data()), rest.size());
    return true;
}

} // namespace qvl::network

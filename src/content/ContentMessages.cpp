/*
 * Writes and reads the packets of the content phase field by field, in the same order on both
 * sides. The readers run through the head without looking at each value and ask the ByteReader
 * once at the end whether anything failed, a wrong type byte included. What a failed read leaves
 * behind differs between the messages, so a caller uses the fields only after true. The writers
 * cut what exceeds a count or length field and do not report it.
 */
#include "content/ContentMessages.h"

#include <algorithm>

#include "core/ByteReader.h"

namespace qvl::content {

namespace {

// The type byte; a wrong one fails the reading.
bool readType(ByteReader& in, uint8_t type) {
    if (in.readU8() != type)
        in.fail();
    return in.ok();
}

} // namespace

// A sender can add this up to see what still fits in a packet: a 10 byte path takes 12 + 10 = 22
// bytes, the 12 including the path's length byte.
size_t FileListMessage::entryBytes(ContentFile const& offer) {
    return entryHeadBytes + std::min(offer.path.size(), longestOfferedPath);
}

void FileListMessage::write(ByteWriter& out) const {
    out.writeU8(packetType);
    out.writeU32(total);
    // The count byte and the loop below share one bound, so the count matches the entries that
    // follow.
    out.writeU8(static_cast<uint8_t>(std::min(entries.size(), mostEntries)));
    for (size_t index = 0; index < entries.size() && index < mostEntries; index++) {
        ContentFile const& offer = entries[index];
        out.writeU16(offer.id);
        out.writeU8(offer.kind);
        out.writeU32(offer.size);
        out.writeU32(offer.crc);
        out.writeShortString(offer.path);
    }
}

bool FileListMessage::read(ByteReader& in) {
    entries.clear();
    readType(in, packetType);
    uint32_t announced = in.readU32();
    uint8_t count = in.readU8();
    if (!in.ok())
        return false;
    // Set only once the head is whole, so a short packet leaves the earlier total, though the
    // entries are already cleared.
    total = announced;
    for (unsigned index = 0; index < count; index++) {
        ContentFile offer;
        offer.id = in.readU16();
        offer.kind = in.readU8();
        offer.size = in.readU32();
        offer.crc = in.readU32();
        offer.path = in.readShortString();
        if (!in.ok())
            break;
        entries.push_back(std::move(offer));
    }
    return true;
}

void FilePieceMessage::writeHead(ByteWriter& out) const {
    out.writeU8(packetType);
    out.writeU8(flags);
    out.writeU16(id);
    out.writeU32(size);
    out.writeU32(offset);
}

void FilePieceMessage::write(ByteWriter& out) const {
    writeHead(out);
    out.writeBytes(piece.data(), piece.size());
}

bool FilePieceMessage::read(ByteReader& in) {
    piece = {};
    readType(in, packetType);
    flags = in.readU8();
    id = in.readU16();
    size = in.readU32();
    offset = in.readU32();
    if (!in.ok())
        return false;
    // The span points into the packet's own bytes, so it must be used before the packet is
    // released.
    piece = in.readSpan(in.remaining());
    return true;
}

void FileTicketMessage::write(ByteWriter& out) const {
    out.writeU8(packetType);
    out.writeU16(port);
    out.writeBytes(token.data(), std::min(token.size(), tokenBytes));
}

bool FileTicketMessage::read(ByteReader& in) {
    readType(in, packetType);
    uint16_t announced = in.readU16();
    std::string text = in.readString(tokenBytes);
    if (!in.ok())
        return false;
    port = announced;
    token = std::move(text);
    return true;
}

void FileRequestMessage::write(ByteWriter& out) const {
    size_t count = std::min(ids.size(), mostIds);
    out.writeU8(packetType);
    out.writeU16(static_cast<uint16_t>(count));
    for (size_t index = 0; index < count; index++)
        out.writeU16(ids[index]);
}

bool FileRequestMessage::read(ByteReader& in) {
    ids.clear();
    readType(in, packetType);
    uint16_t count = in.readU16();
    // The ids must fit in what is left before room is reserved for them: n = 3 needs 6 more bytes.
    if (!in.ok() || !in.canHold(count, 2))
        return false;
    ids.reserve(count);
    for (unsigned index = 0; index < count; index++)
        ids.push_back(in.readU16());
    return true;
}

void FileResumeMessage::write(ByteWriter& out) const { out.writeU8(packetType); }

bool FileResumeMessage::read(ByteReader& in) { return readType(in, packetType); }

} // namespace qvl::content

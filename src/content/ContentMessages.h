#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "content/ContentFile.h"
#include "core/ProtocolIds.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::content {

// The five messages of the content phase of a join, as they travel. Each starts with its type
// byte; numbers are unsigned and little-endian; strings carry no terminator; all go reliably on
// channel 0. The server's senders and handlers, the client's holders and the test bot all read
// and write these bytes here and nowhere else, so the two sides cannot drift apart.
// The readers take bytes from outside: they never read past the end, log nothing (a packet that
// does not fit is dropped without a word by every caller) and check the type byte.

// Server packet 49, a part of the offer list:
//   u8 49 | u32 total offers | u8 n | n x (u16 id | u8 kind | u32 size | u32 crc | u8 L | L path)
struct FileListMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::serverFileList);
    static constexpr size_t headerBytes = 6;
    static constexpr size_t entryHeadBytes = 12;
    static constexpr size_t mostEntries = 255;

    uint32_t total = 0;
    std::vector<ContentFile> entries;

    // The bytes one entry takes (a path is cut to 255 bytes).
    static size_t entryBytes(ContentFile const& offer);
    // The whole packet; the caller keeps to `mostEntries` entries.
    void write(ByteWriter& out) const;
    // False, with nothing taken, when the packet is shorter than its head. Otherwise the total and
    // up to n entries, stopping at the first entry that would run past the end.
    bool read(ByteReader& in);
};

// Server packet 50, one piece of one file:
//   u8 50 | u8 flags (bit 0: ask for the next batch) | u16 id | u32 offered size | u32 offset
//   | piece
struct FilePieceMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::serverFileData);
    static constexpr size_t headerBytes = 12;
    static constexpr uint8_t asksForMore = 1;

    uint8_t flags = 0;
    uint16_t id = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    // The read packet's bytes after the head, or the bytes the writer's caller holds.
    std::span<unsigned char const> piece;

    // The 12 bytes of the head alone, for a sender that reads the piece in place behind it.
    void writeHead(ByteWriter& out) const;
    void write(ByteWriter& out) const;
    // False when shorter than the head; the piece is every byte after it, possibly none.
    bool read(ByteReader& in);
};

// Server packet 52, the ticket of the TCP file transfer, 35 bytes:
//   u8 52 | u16 file server's TCP port | 32 characters of token
struct FileTicketMessage {
    static constexpr uint8_t packetType = wireId(ServerPacketId::serverFileTicket);
    static constexpr size_t packetBytes = 35;
    static constexpr size_t tokenBytes = 32;

    uint16_t port = 0;
    std::string token;

    // The caller gives a token of `tokenBytes` characters.
    void write(ByteWriter& out) const;
    // False when shorter than 35 bytes; bytes after the token are ignored.
    bool read(ByteReader& in);
};

// Client request 31, the offered files wanted over ENet (none is an answer too):
//   u8 31 | u16 n | n x u16 id
struct FileRequestMessage {
    static constexpr uint8_t packetType = wireId(RequestId::serverFileRequest);
    static constexpr size_t headerBytes = 3;
    static constexpr size_t mostIds = 65535;

    std::vector<uint16_t> ids;

    // At most `mostIds` ids are written; later ones are left out.
    void write(ByteWriter& out) const;
    // False, with no ids, when shorter than 3 + 2n bytes; bytes after the ids are ignored.
    bool read(ByteReader& in);
};

// Client request 32, the next batch of pieces: the type byte alone.
struct FileResumeMessage {
    static constexpr uint8_t packetType = wireId(RequestId::serverFileResume);

    void write(ByteWriter& out) const;
    // Anything after the type byte is ignored.
    bool read(ByteReader& in);
};

} // namespace qvl::content

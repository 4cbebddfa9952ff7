// The content phase's messages: each written struct reads back as itself, with the bytes of its
// wire layout, and the readers refuse what is too short or of another type.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/ContentMessages.h"
#include "core/ByteReader.h"
#include "core/StringFunctions.h"
#include "support/Messages.h"

namespace qvl::content {
namespace {

// Checks five content messages against byte strings written out by hand, so that a writer and
// reader that changed together would still be caught. Two helpers carry the round trips: one turns
// a written message into hex, the other writes a message, parses the bytes again and reports
// acceptance and leftover bytes separately. The later tests start from valid packets and shorten
// them, lengthen them or change a byte to find where each reader stops. The last one also
// overfills messages to see the writers clip them to their count and length fields.
template <typename Message>
std::string hexOf(Message const& message) {
    ByteWriter out;
    message.write(out);
    return GetHexRepresentation(reinterpret_cast<unsigned char const*>(out.data().data()), out.size());
}

// `wire` keeps the bytes, which a read piece views.
template <typename Message>
Message readBack(Message const& written, bool& ok, bool& atEnd, std::string& wire) {
    ByteWriter out;
    written.write(out);
    wire = out.take();
    ByteReader in(wire);
    Message read;
    ok = read.read(in);
    // Leftover bytes mean that the writer and the reader disagree on the length, which `ok` alone
    // would not show, since readers accept trailing bytes.
    atEnd = in.atEnd();
    return read;
}

// A field added to ContentFile must be compared here too, or the round trip stops checking it.
bool sameFile(ContentFile const& a, ContentFile const& b) {
    return a.id == b.id && a.path == b.path && a.kind == b.kind && a.size == b.size && a.crc == b.crc;
}

TEST(ContentMessages, EachReadsBackWhatWasWrittenInItsLayout) {
    bool ok = false, atEnd = false;
    std::string wire;

    // Numbers go low byte first: id 513 is 0x0201 and appears as 0102, and size 67108864 is
    // 0x04000000 and appears as 00000004. The path comes last in an entry, after a single length
    // byte, 05 for "a.png".
    FileListMessage list{3, {{3, "a.png", 3, 10, 0x11223344}, {513, "Add-ons/B/c.ogg", 1, 67108864, 0xffffffff}}};
    EXPECT_EQ(hexOf(list), "31"
                           "03000000"
                           "02"
                           "0300"
                           "03"
                           "0a000000"
                           "44332211"
                           "05" +
                               GetHexRepresentation(reinterpret_cast<unsigned char const*>("a.png"), 5) +
                               "0102"
                               "01"
                               "00000004"
                               "ffffffff"
                               "0f" +
                               GetHexRepresentation(reinterpret_cast<unsigned char const*>("Add-ons/B/c.ogg"), 15));
    FileListMessage listBack = readBack(list, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);
    EXPECT_EQ(listBack.total, 3u);
    ASSERT_EQ(listBack.entries.size(), 2u);
    EXPECT_TRUE(sameFile(listBack.entries[0], list.entries[0]));
    EXPECT_TRUE(sameFile(listBack.entries[1], list.entries[1]));
    EXPECT_EQ(hexOf(FileListMessage{}), "31"
                                        "00000000"
                                        "00");

    std::string const bytes = "0123456789";
    // The bytes within id and offset all differ, so a swapped byte order shows in the hex. The
    // piece has no length field of its own: its bytes run from the header to the end of the
    // packet.
    FilePieceMessage piece{
        1, 0x0405, 10, 0x01020304, {reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()}};
    EXPECT_EQ(hexOf(piece), "32"
                            "01"
                            "0504"
                            "0a000000"
                            "04030201"
                            "30313233343536373839");
    FilePieceMessage pieceBack = readBack(piece, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);
    EXPECT_EQ(pieceBack.flags, 1);
    EXPECT_EQ(pieceBack.id, 0x0405);
    EXPECT_EQ(pieceBack.size, 10u);
    EXPECT_EQ(pieceBack.offset, 0x01020304u);
    // This has to come before the next readBack, which replaces `wire` and with it the bytes that
    // the piece views.
    EXPECT_EQ(std::string(pieceBack.piece.begin(), pieceBack.piece.end()), bytes);
    ByteWriter head;
    piece.writeHead(head);
    EXPECT_EQ(head.size(), FilePieceMessage::headerBytes);

    std::string const token = "0123456789abcdef0123456789abcdef";
    FileTicketMessage ticket{4321, token};
    // Six hex digits are three bytes: the type 34, then port 4321, which is 0x10e1, as e110.
    EXPECT_EQ(hexOf(ticket).substr(0, 6), "34e110");
    FileTicketMessage ticketBack = readBack(ticket, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);
    EXPECT_EQ(ticketBack.port, 4321);
    EXPECT_EQ(ticketBack.token, token);

    FileRequestMessage request{{1, 258, 65535}};
    EXPECT_EQ(hexOf(request), "1f"
                              "0300"
                              "0100"
                              "0201"
                              "ffff");
    FileRequestMessage requestBack = readBack(request, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);
    EXPECT_EQ(requestBack.ids, request.ids);
    EXPECT_EQ(hexOf(FileRequestMessage{}), "1f"
                                           "0000");
    // The returned message is dropped; what counts is that a count of zero is accepted and leaves
    // nothing unread.
    readBack(FileRequestMessage{}, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);

    EXPECT_EQ(hexOf(FileResumeMessage{}), "20");
    readBack(FileResumeMessage{}, ok, atEnd, wire);
    EXPECT_TRUE(ok && atEnd);
}

TEST(ContentMessages, ReadersRefuseShortOrForeignPacketsAndIgnoreWhatFollows) {
    auto reads = [](auto message, std::string const& bytes) {
        ByteReader in(bytes);
        return message.read(in);
    };
    std::string const token(32, 'a');
    struct Case {
        char const* name;
        std::function<bool(std::string const&)> read;
        std::string shortest; // the least packet the reader takes
    };
    // The strings with zero bytes are given their lengths, as a plain literal would end at its
    // first zero. The request carries one id, 7, so that removing the last byte cuts into that id.
    std::vector<Case> const cases = {
        {"list", [&](std::string const& b) { return reads(FileListMessage{}, b); },
         qvl::test::message(ServerPacketId::serverFileList, std::string("\0\0\0\0\0", 5))},
        {"piece", [&](std::string const& b) { return reads(FilePieceMessage{}, b); },
         qvl::test::message(ServerPacketId::serverFileData) + std::string(11, '\0')},
        {"ticket", [&](std::string const& b) { return reads(FileTicketMessage{}, b); },
         qvl::test::message(ServerPacketId::serverFileTicket) + std::string(2, '\0') + token},
        {"request", [&](std::string const& b) { return reads(FileRequestMessage{}, b); },
         qvl::test::message(RequestId::serverFileRequest, std::string("\x01\x00\x07\x00", 4))},
        {"resume", [&](std::string const& b) { return reads(FileResumeMessage{}, b); },
         qvl::test::message(RequestId::serverFileResume)},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        EXPECT_TRUE(one.read(one.shortest));
        EXPECT_TRUE(one.read(one.shortest + "tail"));
        EXPECT_FALSE(one.read(one.shortest.substr(0, one.shortest.size() - 1)));
        // Only the type byte changes and the length stays valid, so a refusal here can come only
        // from the type check.
        std::string foreign = one.shortest;
        foreign[0] = char(foreign[0] + 1);
        EXPECT_FALSE(one.read(foreign));
    }

    // A request whose ids run past the end takes none of them.
    FileRequestMessage request;
    // The count of 2 calls for four bytes of ids, but three follow: 07 00 is a whole id and 08 is
    // half of one.
    std::string const cutBytes =
        qvl::test::message(RequestId::serverFileRequest, std::string("\x02\x00\x07\x00\x08", 5));
    ByteReader cut(cutBytes);
    EXPECT_FALSE(request.read(cut));
    EXPECT_TRUE(request.ids.empty());
}

// Unlike a request, a list cut short is still accepted and keeps the entries that were read whole.
TEST(ContentMessages, ListReadingStopsAtItsCountOrAtAnEntryCutShort) {
    FileListMessage list{2, {{1, "one.png", 3, 1, 1}, {2, "two.png", 3, 2, 2}}};
    ByteWriter out;
    list.write(out);
    std::string bytes = out.take();

    FileListMessage read;
    // The second path still claims seven bytes but has six left, so only "one.png" survives.
    std::string cut = bytes.substr(0, bytes.size() - 1);
    ByteReader cutIn(cut);
    EXPECT_TRUE(read.read(cutIn));
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].path, "one.png");

    std::string counted = bytes;
    // Byte 5 is the entry count, after the type byte and the four bytes of the total. The second
    // entry's bytes stay in the packet and are left unread.
    counted[5] = 1;
    ByteReader countedIn(counted);
    EXPECT_TRUE(read.read(countedIn));
    // `read` already held an entry from the cut packet, so a size of 1 also shows that reading
    // replaces old entries instead of adding to them.
    EXPECT_EQ(read.entries.size(), 1u);

    // The writer keeps to what the layout can say: 255 entries, paths of 255 bytes.
    FileListMessage full;
    full.entries.assign(300, ContentFile{7, std::string(300, 'p'), 3, 1, 1});
    // The size counts the path as it will be written, clipped from 300 bytes to 255, plus 12 bytes
    // for id, kind, size, crc and path length.
    EXPECT_EQ(FileListMessage::entryBytes(full.entries[0]), 12u + 255u);
    ByteWriter fullOut;
    full.write(fullOut);
    EXPECT_EQ(fullOut.size(), FileListMessage::headerBytes + 255 * (12 + 255));
    // A count merely cut down to one byte would read 44 for 300 entries. The cast is needed
    // because char may be signed.
    EXPECT_EQ(static_cast<uint8_t>(fullOut.data()[5]), 255);

    FileRequestMessage many;
    many.ids.assign(70000, 9);
    ByteWriter manyOut;
    many.write(manyOut);
    // The count has two bytes, so 70000 ids are clipped to 65535; a wrapped count would have been
    // 4464.
    EXPECT_EQ(manyOut.size(), FileRequestMessage::headerBytes + 2 * 65535);
}

} // namespace
} // namespace qvl::content

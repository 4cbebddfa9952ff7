// The save pieces of packets 37 and 46: the writer puts down the bytes of the layout, the reader
// takes them back, and a packet shorter than the head is refused.
#include <string>

#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/SavePieceMessage.h"
#include "support/Messages.h"

namespace qvl::network {
namespace {

TEST(SavePieceMessage, WritesItsLayoutAndReadsItBack) {
    std::string const piece = "abc";
    SavePieceMessage written{wireId(ServerPacketId::brickSaveData), 0x01020304u, 70000u, 2200u, piece};
    ByteWriter out;
    written.write(out);
    std::string wire = out.take();
    std::string const expected =
        qvl::test::message(ServerPacketId::brickSaveData, std::string("\x04\x03\x02\x01\x70\x11\x01\x00"
                                                                      "\x98\x08\x00\x00"
                                                                      "abc",
                                                                      15));
    // Type 46, then the id, the total (70000 = 0x11170) and the offset (2200 = 0x898),
    // little-endian, then the piece.
    EXPECT_EQ(GetHexRepresentation(reinterpret_cast<unsigned char const*>(wire.data()), wire.size()),
              GetHexRepresentation(reinterpret_cast<unsigned char const*>(expected.data()), expected.size()));
    ByteReader in(wire);
    SavePieceMessage read;
    ASSERT_TRUE(read.read(in));
    EXPECT_EQ(read.type, written.type);
    EXPECT_EQ(read.id, written.id);
    EXPECT_EQ(read.total, written.total);
    EXPECT_EQ(read.offset, written.offset);
    EXPECT_EQ(read.piece, piece);
    EXPECT_TRUE(in.atEnd());
}

TEST(SavePieceMessage, APacketShorterThanItsHeadIsRefusedAndAHeadAloneHoldsNoBytes) {
    std::string head(SavePieceMessage::headBytes, '\0');
    head[0] = static_cast<char>(wireId(ServerPacketId::vehicleSaveData));
    SavePieceMessage message;
    ByteReader whole(head);
    ASSERT_TRUE(message.read(whole));
    EXPECT_TRUE(message.piece.empty());
    for (size_t length = 0; length < SavePieceMessage::headBytes; length++) {
        ByteReader cut(std::string_view(head).substr(0, length));
        EXPECT_FALSE(SavePieceMessage().read(cut)) << length;
    }
}

} // namespace
} // namespace qvl::network

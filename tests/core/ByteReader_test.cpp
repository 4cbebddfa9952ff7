/*
 * Checks that values written by ByteWriter come back unchanged through ByteReader in the same
 * order, and that reads past the data fail without moving the position.
 */
#include "core/ByteReader.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

TEST(ByteReader, ReadsLittleEndianAndRoundTripsWithWriter) {
    ByteWriter writer;
    writer.writeU8(0xab);
    writer.writeI16(-2);
    writer.writeU32(0x01020304);
    writer.writeF32(1.5f);
    writer.writeShortString("brick");
    writer.writeU64(0x1122334455667788ull);
    // The one-byte U8 and two-byte I16 come first, so the U32 starts at offset 3, lowest byte
    // first.
    EXPECT_EQ(writer.data().substr(3, 4), std::string("\x04\x03\x02\x01", 4));

    ByteReader reader(writer.data());
    EXPECT_EQ(reader.readU8(), 0xab);
    EXPECT_EQ(reader.readI16(), -2);
    EXPECT_EQ(reader.readU32(), 0x01020304u);
    EXPECT_EQ(reader.readF32(), 1.5f);
    EXPECT_EQ(reader.readShortString(), "brick");
    EXPECT_EQ(reader.readU64(), 0x1122334455667788ull);
    EXPECT_TRUE(reader.ok());
    EXPECT_TRUE(reader.atEnd());
}

TEST(ByteReader, ShortReadFailsStickilyWithoutMoving) {
    std::string bytes("\x01\x02\x03", 3);
    ByteReader reader(bytes);
    EXPECT_EQ(reader.readU16(), 0x0201);
    EXPECT_EQ(reader.readU32(), 0u); // only one byte left
    EXPECT_FALSE(reader.ok());
    // The U16 took two bytes and the failed U32 none.
    EXPECT_EQ(reader.position(), 2u);
    EXPECT_EQ(reader.readU8(), 0u); // sticky: even a fitting read now fails
    EXPECT_FALSE(reader.ok());
}

TEST(ByteReader, StringLengthBeyondDataFails) {
    // The length byte promises nine characters but three follow. The literal is split because \x
    // would otherwise take "abc" as further hex digits.
    std::string bytes("\x09"
                      "abc",
                      4);
    ByteReader reader(bytes);
    EXPECT_EQ(reader.readShortString(), "");
    EXPECT_FALSE(reader.ok());
}

TEST(ByteReader, CountChecksDoNotOverflow) {
    std::string bytes(16, '\0');
    ByteReader reader(bytes);
    EXPECT_TRUE(reader.canHold(4, 4));
    EXPECT_FALSE(reader.canHold(5, 4));
    EXPECT_FALSE(reader.canHold(UINT64_MAX, 8));
    // Offset 17 lies beyond the 16 bytes, and the refused seek also clears ok().
    EXPECT_FALSE(reader.seek(17));
    EXPECT_FALSE(reader.ok());
}

} // namespace
} // namespace qvl

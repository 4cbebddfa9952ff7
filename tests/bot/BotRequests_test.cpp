// The bot's requests against their byte layouts, written out by hand from the protocol.
#include <gtest/gtest.h>

#include <functional>

#include "BotRecord.h"
#include "BotRequests.h"
#include "support/Messages.h"

namespace qvl::bot {
namespace {

// One row of the layout table. The request is built only when the loop calls write, so a failure
// falls under that row's trace. The hex is a single string; the rows split it into literals,
// mostly one per field, which the language joins again.
struct Case {
    char const* what;
    std::function<std::string()> write;
    char const* hex;
};

// Multi-byte numbers go out lowest byte first: z = 300 is 0x012c and appears as 2c01, x = -2
// appears as feff. Values with unequal bytes are used so that a swapped order or a wrong width
// changes the hex.
TEST(BotRequests, LayoutsByteForByte) {
    bricks::Brick brick;
    brick.id = 0x11223344; // not the planting player's business, but carried as written
    brick.x = -2;
    brick.y = 5;
    brick.z = 300;
    brick.width = 2;
    brick.height = 3;
    brick.length = 4;
    brick.angle = 1;
    brick.color = {10, 20, 30, 40};
    // Material and colliding share one byte of the plant request: 2 shifted up by one bit, plus 1
    // for colliding, gives the 05 after the colour.
    brick.material = 2;
    brick.colliding = true;
    brick.type = 3;
    brick.print = 7;
    // 258 is 0x0102 and goes out as 0201, so this id shows the byte order, which 1 alone would
    // show less plainly.
    uint16_t const ids[] = {1, 258};
    // With an account, a 01 comes after the password, then two 4-byte numbers, one of 8 bytes and
    // the length-prefixed "ab". Without one, that byte is 00 and ends the request.
    JoinAccount account{7, 2, 0x0102030405060708, "ab"};

    Case const cases[] = {
        {"guest join", [] { return joinRequest("Ann"); },
         "0142"
         "03416e6e"
         "00"
         "00"},
        {"join with password and account", [&] { return joinRequest("Ann", "pw", account); },
         "0142"
         "03416e6e"
         "027077"
         "01"
         "07000000"
         "02000000"
         "0807060504030201"
         "026162"},
        {"join of another version", [] { return joinRequest("", "", std::nullopt, 65); },
         "0141"
         "00"
         "00"
         "00"},
        {"finished loading", [] { return finishedLoadingRequest(); }, "02"},
        {"chat", [] { return chatRequest("hello"); },
         "03"
         "05"
         "68656c6c6f"},
        {"eval login", [] { return evalLoginRequest("pw"); },
         "04"
         "02"
         "7077"},
        {"eval statement", [] { return evalStatementRequest("info(1+1)", "pw"); },
         "05"
         "0900"
         "696e666f28312b3129"
         "02"
         "7077"},
        {"movement",
         [] {
             // The 0x22 is a single byte between the 4-byte number and the six floats. Floats are
             // 4 bytes, lowest first, so 1 becomes 0000803f.
             return movementRequest(0x01020304, 0x22, {1, 0, -2}, {0.5f, 3, 4});
         },
         "07"
         "04030201"
         "22"
         "0000803f"
         "00000000"
         "000000c0"
         "0000003f"
         "00004040"
         "00008040"},
        {"click with flags",
         [] {
             return clickRequest({1, 2, 3}, {0, 0, 1}, 0, 2);
         },
         "08"
         "0000803f"
         "00000040"
         "00004040"
         "00000000"
         "00000000"
         "0000803f"
         "00"
         "02"},
        {"click without flags",
         [] {
             // nullopt drops the last byte altogether instead of sending a zero: 26 bytes here, 27
             // in the row above.
             return clickRequest({0, 0, 0}, {0, 0, 0}, 1, std::nullopt);
         },
         "08"
         "000000000000000000000000"
         "000000000000000000000000"
         "01"},
        {"plant", [&] { return plantRequest(brick); },
         "09"
         "44332211"
         "feff"
         "0500"
         "2c01"
         "02"
         "03"
         "04"
         "01"
         "0a141e28"
         "05"
         "0300"
         "0700"},
        {"undo", [] { return undoRequest(); }, "0a"},
        {"voice", [] { return voiceRequest(1, 0x0203, std::string("\x01\x02", 2)); },
         "0b"
         "01"
         "0302"
         "0102"},
        {"empty appearance", [] { return appearanceRequest({}); },
         "0d"
         "00"
         "00"
         "00"
         "00"
         "000000"
         "64"
         "00"},
        {"paint choice", [] { return paintChoiceRequest(255, 128, 0, 255, 3); },
         "13"
         "ff8000ff"
         "03"},
        {"no files", [] { return fileRequest({}); },
         "1f"
         "0000"},
        {"two files", [&] { return fileRequest(ids); },
         "1f"
         "0200"
         "0100"
         "0201"},
        {"next batch", [] { return fileResumeRequest(); }, "20"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toHex(c.write()), c.hex);
    }
}

// Fields longer than their length can say are cut, never wrapped into a wrong length.
TEST(BotRequests, LongFieldsAreCutToWhatTheirLengthHolds) {
    // Type byte, length byte and 255 characters make 257. A length that wrapped would read 300 -
    // 256 = 44.
    std::string chat = chatRequest(std::string(300, 'x'));
    EXPECT_EQ(chat.size(), 257u);
    // The cast matters: where char is signed, the byte 0xff would compare as -1.
    EXPECT_EQ(uint8_t(chat[1]), 255);

    // The statement has a two-byte length, so its limit is 65535; 70000 wrapped would read 4464.
    // The password behind it must still arrive whole, with its own length byte.
    std::string statement = evalStatementRequest(std::string(70000, 's'), "pw");
    ASSERT_EQ(statement.size(), 1u + 2 + 65535 + 1 + 2);
    EXPECT_EQ(uint8_t(statement[1]), 0xff);
    EXPECT_EQ(uint8_t(statement[2]), 0xff);

    // Voice data carries no length of its own. Four header bytes and at most 400 of data give 404,
    // so the 401st byte is dropped; empty data leaves just the header.
    EXPECT_EQ(voiceRequest(0, 0, std::string(401, 'v')).size(), 404u);
    EXPECT_EQ(voiceRequest(0, 0, "").size(), 4u);

    // The name's length sits at index 2, after type and version, and the password's at 3 + 255 =
    // 258. A 256-byte name is the smallest that would wrap, to a length of 0.
    std::string join = joinRequest(std::string(256, 'n'), std::string(300, 'p'));
    ASSERT_EQ(join.size(), 2u + 1 + 255 + 1 + 255 + 1);
    EXPECT_EQ(uint8_t(join[2]), 255);
    EXPECT_EQ(uint8_t(join[258]), 255);
}

// The explicit lengths keep the leading zero byte, which would otherwise end the literal at once.
// Empty input is a valid empty result, while an odd digit count or a non-hex digit gives no
// result.
TEST(BotRequests, HexBothWays) {
    EXPECT_EQ(toHex(std::string("\x00\xff\x10", 3)), "00ff10");
    EXPECT_EQ(fromHex("00FF10"), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(fromHex(""), std::string());
    EXPECT_FALSE(fromHex("0"));
    EXPECT_FALSE(fromHex("0g"));
}

TEST(BotRecord, OneLinePerEventAndReadersStopAtTheEnd) {
    // The line reads: time 12, channel 2, type 6, size 4, then the bytes in hex. The type is taken
    // from the first byte of the packet.
    BotEvent received{BotEvent::Kind::received, 12, 2, qvl::test::message(ServerPacketId::chatMessage, "\x02hi"), 0};
    EXPECT_EQ(received.line(), "12 2 6 4 06026869");
    EXPECT_EQ(received.shortString(1), "hi");
    // Four bytes from index 1 would need index 4, but the packet ends at 3, so the reader yields 0
    // and not a partial number. The text reader below instead returns what is left.
    EXPECT_EQ(received.u32(1), 0u); // runs past the end
    EXPECT_EQ(received.text(3, 10), "i");
    BotEvent sent{BotEvent::Kind::sent, 40, 0, qvl::test::message(RequestId::clientFinishedLoading), 0};
    EXPECT_EQ(sent.line(), "40 sent 0 2 1 02");
    // A disconnect has no bytes, hence type -1, and its line prints the last field, 1001, in place
    // of channel and packet.
    BotEvent lost{BotEvent::Kind::disconnected, 5000, 0, {}, 1001};
    EXPECT_EQ(lost.line(), "5000 disconnect 1001");
    EXPECT_EQ(lost.type(), -1);
}

} // namespace
} // namespace qvl::bot

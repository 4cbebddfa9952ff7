#!/usr/bin/env bash
# Runs scripts/check-protocol-ids.sh on a small source tree that names every id from its table,
# and on copies with one id typed as a number each: the clean tree passes (numbers after a
# message's first byte, byte lists that are no message, waits for any type, comments and the
# table itself included); a number as a message's first byte (written by a writer declared
# before, on the same line or handed to a helper; first in a byte list that is a message; a
# one-byte string of a number, a literal's first escape or a bytes helper's first number, where
# the bytes are sent, applied, declared for a message or compared with one received; first in a
# test's hand-made bytes), a compared or expected type byte (also as a reader's first read), a
# numbered case of a switch on a packet's type, a type variable compared with a number, a loop
# over numbered types, a numbered type constant, a table row keyed by a packet's number, a
# waited-for type, a compared event type, a type a test helper takes and the request table
# looked up by a number without its comment each fail, naming the line.
# A tests folder, which has no table, is checked beside the sources.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-protocol-ids.sh
freshTree() {
    mkdir -p "$1/src/core" "$1/src/server"
    cat > "$1/src/core/ProtocolIds.h" <<'END'
#define QVL_SERVER_PACKETS(X) X(47, playerList, PlayerList)
constexpr unsigned char firstPacketType = 1;
END
    cat > "$1/src/server/Sender.cpp" <<'END'
// The list goes out as out.writeU8(47), constexpr uint8_t listPacketType = 47;
std::string makeList() {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::playerList));
    out.writeU8(0);
    out.writeU8(1);
    return out.take();
}
bool isList(unsigned char const* data) { return data[0] == wireId(ServerPacketId::playerList); }
constexpr size_t shortestRequest = 7;
constexpr uint8_t headlightMode = 2;
constexpr Row rows[] = {{wireId(ServerPacketId::playerList), "PlayerListPacket", 3}};
END
    # Numbers that are no message's first byte: a helper's later writes, a declaration alone, byte
    # lists that are no message (pixels, a record, the tail of a message) and a list named after
    # a message in another function.
    cat > "$1/src/server/Looks.cpp" <<'END'
void writeColor(ByteWriter& out, unsigned char red);
void writeColor(ByteWriter& out, unsigned char red) {
    out.writeU8(red);
    out.writeU8(0);
}
void writeEmpty(ByteWriter& out) { out.writeU8(wireId(ServerPacketId::playerList)); out.writeU8(0); }
void paint() {
    unsigned char pixel[3] = {255, 0, 0};
    fill(pixel, 3);
    unsigned char record[3] = {100, 0, 0};
    scaleInterval(record, 4);
    std::string const head = std::string{char(wireId(ServerPacketId::playerList)), 2} + std::string{char(96), char(64)};
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3}));
    std::string const tail = std::string{char(96), char(64)};
}
void later(Peer& peer) { send(peer, record, 3); }
void writeShade(unsigned char red,
                ByteWriter& out);
void tint() {
    std::array<unsigned char, 3> pixel{255, 0, 0};
    fill(pixel.data(), 3);
}
END
    # A switch on a packet's type names its cases; one on something else takes numbers.
    cat > "$1/src/server/Receiver.cpp" <<'END'
void receive(Event const& event, unsigned char const* packet, int mode) {
    switch (event.type()) {
    case wireId(ServerPacketId::playerList):
        break;
    default:
        break;
    }
    switch (mode) {
    case 1:
        break;
    }
    switch (packet[0]) {
    case wireId(ServerPacketId::playerList):
        break;
    }
    bool list = packet[0] >= wireId(ServerPacketId::playerList);
}
std::string drop(uint8_t slot) { return {char(wireId(RequestId::dropItemRequest)), char(slot)}; }
std::pair<int, int> origin() { return {0, 0}; }
END
    # Tests are checked beside the sources, from a folder without a table of its own.
    mkdir -p "$1/tests/server"
    cat > "$1/tests/server/Wait_test.cpp" <<'END'
void waits(Bot& bob, size_t from) {
    bob.waitFor(wireId(ServerPacketId::playerList));
    waitFor(bob, wireId(ServerPacketId::playerList), from);
    bob.waitFor(-1, [](BotEvent const& event) { return event.type() == wireId(ServerPacketId::playerList); });
    bob.waitFor(
        wireId(ServerPacketId::playerList), {}, 10s);
    waitForLines(bob, "Key E pressed", 1);
    log.waitFor("Server running", running, 5);
    EXPECT_TRUE(bob.received(wireId(ServerPacketId::playerList)).empty());
    EXPECT_TRUE(receive(bob, wireId(ServerPacketId::playerList), 200ms));
    voice.receive(9, 0, 1);
}
END
    cat > "$1/tests/server/Sender_test.cpp" <<'END'
std::string request() {
    ByteWriter out;
    out.writeU8(wireId(RequestId::wrenchRequest));
    return out.take();
}
END
    # The test helpers that take a type, and byte strings that are no message's first byte: a
    # literal after the named id or after other arguments, a zero byte, a picture's signature.
    cat > "$1/tests/server/Helpers_test.cpp" <<'END'
void helpers(Bot& bob, Fixture& f) {
    EXPECT_EQ(sent(wireId(ServerPacketId::playerAbilities)), none);
    EXPECT_EQ(next(wireId(ServerPacketId::oneShotSound), 4, unsequenced), beep);
    apply(head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 1));
    auto moves = packetsFor(*bot, wireId(ServerPacketId::dynamicScale));
    auto packet = receive(0, wireId(ServerPacketId::chatSuggestion));
    EXPECT_TRUE(serverGot(wireId(RequestId::appearanceChoice)));
    auto it = std::next(list.begin(), 2);
    Emitter sent(4, glm::vec3(1, 1, 1));
    voiceRequest(1, 0x0203, std::string("\x01\x02", 2));
    send(bob, qvl::test::message(RequestId::chatMessageSent, "\x02hi"));
    send(bob, qvl::test::message(RequestId::undoBrick) + std::string(1, '\0'));
    // The table's lookup by number.
    EXPECT_STREQ(findRequest(9)->name, "plantBrick");
}
std::string png() {
    std::string png = "\x89PNG";
    return png;
}
void lists(Bot& ann, Event const& added) {
    EXPECT_EQ(added.bytes.substr(17, 4), bytes({200, 100, 50, 128}));
    EXPECT_EQ(colour, bytes({0, 0, 255, 255}));
    EXPECT_EQ(ann.find(wireId(ServerPacketId::playerAbilities))->bytes, qvl::test::message(ServerPacketId::playerAbilities, bytes({3, 100})));
    sendTo(0, qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1})));
    apply(qvl::test::message(ServerPacketId::audioEffect) + text("Cave"));
    apply(oneShot(3, 1, 0.5f, char(1) + floats({1, 2, 3})));
}
END
    # What a test expects of a message, bytes it makes by hand and the types it walks.
    cat > "$1/tests/server/Expect_test.cpp" <<'END'
void expects(Bot& ann, Got const& got, Record const& record) {
    EXPECT_EQ(got[0].bytes[0], wireId(RequestId::clickDetails));
    EXPECT_EQ(got[0].bytes[1], 8);
    Bytes b;
    b.u8(wireId(ServerPacketId::playerList)).u16(2).u8(1);
    for (size_t i = 0; i < record.size(); i++) {
        int type = record[i].type();
        if (type == wireId(ServerPacketId::playerList))
            lists++;
    }
    for (int type : {wireId(ServerPacketId::playerList)})
        EXPECT_TRUE(ann.received(type).empty());
    for (int x : {0, 5})
        place(x);
}
std::string brick() {
    Bytes b;
    b.u32(7).u8(1);
    return b.out;
}
int later(int type) { return type == 2 ? 1 : 0; }
void order(Bot& ann, size_t loaded) {
    size_t sky = firstAt(ann, loaded, wireId(ServerPacketId::playerList));
    size_t at = soundsSentAt(ann, wireId(RequestId::clientFinishedLoading));
}
END
}

runCheck() { "$check" "$1/src" "$1/tests"; }
source "$here/../scripts/check-cases.sh"

case_ "a clean tree passes" 0 "every request and packet id is named" ":"
case_ "a number as a test's message's first byte fails" 1 \
    'tests/server/Sender_test.cpp:3: a message id written as a number:     out.writeU8(14);' \
    'sed -i "3s/.*/    out.writeU8(14);/" tests/server/Sender_test.cpp'
case_ "a number as a written message's first byte fails" 1 \
    'src/server/Sender.cpp:4: a message id written as a number:     out.writeU8(15);' \
    'sed -i "4s/.*/    out.writeU8(15);/" src/server/Sender.cpp'
case_ "a first byte put into a packet's buffer fails" 1 \
    'src/server/Sender.cpp:13: a message id written as a number:     packet[0] = 12;' \
    'echo "    packet[0] = 12;" >> src/server/Sender.cpp'
case_ "a type byte compared with a number fails" 1 \
    'src/server/Sender.cpp:9: a message id written as a number' \
    'sed -i "9s/data\[0\] == [^;]*;/data[0] == 47;/" src/server/Sender.cpp'
case_ "a packet's first byte read and compared with a number fails" 1 \
    'src/server/Sender.cpp:14: a message id compared with a number:     bool bottom = in.readU8() == 55;' \
    'printf "    ByteReader in(bytes());\\n    bool bottom = in.readU8() == 55;\\n    bool flag = in.readU8() != 0;\\n" >> src/server/Sender.cpp'
case_ "a numbered packet type constant fails" 1 \
    'src/server/Sender.cpp:13: a message id as a numbered constant: constexpr unsigned char playerListPacketType = 47;' \
    'echo "constexpr unsigned char playerListPacketType = 47;" >> src/server/Sender.cpp'
case_ "a numbered request constant fails" 1 \
    'src/server/Sender.cpp:13: a message id as a numbered constant: constexpr uint8_t plantRequest = 9;' \
    'echo "constexpr uint8_t plantRequest = 9;" >> src/server/Sender.cpp'
case_ "a message's numbered type member fails" 1 \
    'src/server/Sender.cpp:13: a message id as a numbered constant:     static constexpr uint8_t type = 7;' \
    'echo "    static constexpr uint8_t type = 7;" >> src/server/Sender.cpp'
case_ "a packet row keyed by a number fails" 1 \
    'src/server/Sender.cpp:12: a packet row keyed by a number: constexpr Row rows[] = {{47, "PlayerListPacket", 3}};' \
    'sed -i "12s/wireId(ServerPacketId::playerList)/47/" src/server/Sender.cpp'
case_ "a helper handed a writer that writes a number first fails" 1 \
    'src/server/Sender.cpp:14: a message id written as a number:     out.writeU8(9);' \
    'printf "void writeHeader(ByteWriter& out) {\\n    out.writeU8(9);\\n    out.writeU8(1);\\n}\\n" >> src/server/Sender.cpp'
case_ "a one-line helper handed a writer that writes a number first fails" 1 \
    'src/server/Sender.cpp:13: a message id written as a number: void writeEmpty(ByteWriter& out) { out.writeU8(9); }' \
    'echo "void writeEmpty(ByteWriter& out) { out.writeU8(9); }" >> src/server/Sender.cpp'
case_ "a writer declared and written on one line fails" 1 \
    'src/server/Sender.cpp:3: a message id written as a number:     ByteWriter out; out.writeU8(9);' \
    'sed -i "3s/.*/    ByteWriter out; out.writeU8(9);/; 4d" src/server/Sender.cpp'
case_ "a byte array handed to a send fails" 1 \
    'src/server/Sender.cpp:14: a message id written as a number:     unsigned char bytes[] = {10, 0};' \
    'printf "void plant(Client& client) {\\n    unsigned char bytes[] = {10, 0};\\n    client.send(bytes, sizeof(bytes));\\n}\\n" >> src/server/Sender.cpp'
case_ "a byte string returned fails" 1 \
    'src/server/Sender.cpp:14: a message id written as a number:     std::string bytes{char(47), 0};' \
    'printf "std::string list() {\\n    std::string bytes{char(47), 0};\\n    return bytes;\\n}\\n" >> src/server/Sender.cpp'
case_ "a byte string a helper returns fails" 1 \
    'src/server/Sender.cpp:13: a message id written as a number: std::string list() { return std::string{char(47), 0}; }' \
    'echo "std::string list() { return std::string{char(47), 0}; }" >> src/server/Sender.cpp'
case_ "a byte vector named for a request fails" 1 \
    'src/server/Sender.cpp:13: a message id written as a number: std::vector<uint8_t> request{10, 0};' \
    'echo "std::vector<uint8_t> request{10, 0};" >> src/server/Sender.cpp'
case_ "a byte string made in a call that applies it fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     EXPECT_TRUE(apply(std::string{char(47), char(1)} + names));' \
    'echo "    EXPECT_TRUE(apply(std::string{char(47), char(1)} + names));" >> tests/server/Sender_test.cpp'
case_ "a number as the type a test waits for fails" 1 \
    'tests/server/Wait_test.cpp:2: a waited-for packet type as a number:     bob.waitFor(47);' \
    'sed -i "2s/wireId(ServerPacketId::playerList)/47/" tests/server/Wait_test.cpp'
case_ "a number as the type waited for after the player fails" 1 \
    'tests/server/Wait_test.cpp:3: a waited-for packet type as a number:     waitFor(bob, 47, from);' \
    'sed -i "3s/wireId(ServerPacketId::playerList)/47/" tests/server/Wait_test.cpp'
case_ "a number as the waited-for type on the line after fails" 1 \
    'tests/server/Wait_test.cpp:6: a waited-for packet type as a number:         47, {}, 10s);' \
    'sed -i "6s/wireId(ServerPacketId::playerList)/47/" tests/server/Wait_test.cpp'
case_ "a number as the type of the packets a test looks up fails" 1 \
    'tests/server/Wait_test.cpp:9: a waited-for packet type as a number:     EXPECT_TRUE(bob.received(47).empty());' \
    'sed -i "9s/wireId(ServerPacketId::playerList)/47/" tests/server/Wait_test.cpp'
case_ "a number as the type a player receives fails" 1 \
    'tests/server/Wait_test.cpp:10: a waited-for packet type as a number:     EXPECT_TRUE(receive(bob, 47, 200ms));' \
    'sed -i "10s/wireId(ServerPacketId::playerList)/47/" tests/server/Wait_test.cpp'
case_ "an event type compared with a number fails" 1 \
    'tests/server/Wait_test.cpp:4: a packet type compared with a number' \
    'sed -i "4s/== wireId(ServerPacketId::playerList)/!= 47/" tests/server/Wait_test.cpp'
case_ "a one-byte string of a number handed to a request fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     request(std::string(1, char(32)));' \
    'echo "    request(std::string(1, char(32)));" >> tests/server/Sender_test.cpp'
case_ "a one-byte string returned fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number: std::string chat() { return std::string(1, char(6)) + text; }' \
    'echo "std::string chat() { return std::string(1, char(6)) + text; }" >> tests/server/Sender_test.cpp'
case_ "a one-byte string of an escape declared and sent fails" 1 \
    "tests/server/Sender_test.cpp:7: a message id written as a number:     std::string undo(1, '\\x0a');" \
    'printf "void undo(Bot& ann) {\n    std::string undo(1, \047\\\\x0a\047);\n    send(ann, undo);\n}\n" >> tests/server/Sender_test.cpp'
case_ "a literal that starts with an escape sent after a player fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     send(bob, std::string("\x04\x00", 2));' \
    'printf "    send(bob, std::string(\"\\\\x04\\\\x00\", 2));\n" >> tests/server/Sender_test.cpp'
case_ "a literal that starts with an escape applied fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     EXPECT_TRUE(apply("\x06" + text("first")));' \
    'printf "    EXPECT_TRUE(apply(\"\\\\x06\" + text(\"first\")));\n" >> tests/server/Sender_test.cpp'
case_ "a literal declared for a request fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number: std::string const emptyRequest("\x1f\x00\x00", 3);' \
    'printf "std::string const emptyRequest(\"\\\\x1f\\\\x00\\\\x00\", 3);\n" >> tests/server/Sender_test.cpp'
case_ "a literal declared and handed to a send fails" 1 \
    'tests/server/Sender_test.cpp:7: a message id written as a number:     std::string bytes("\x03\x02hi", 4);' \
    'printf "void chat(Player& player) {\n    std::string bytes(\"\\\\x03\\\\x02hi\", 4);\n    player.send(bytes, channel);\n}\n" >> tests/server/Sender_test.cpp'
case_ "a number as the type of the packets a helper finds fails" 1 \
    'tests/server/Helpers_test.cpp:2: a packet type as a number:     EXPECT_EQ(sent(27), none);' \
    'sed -i "2s/wireId(ServerPacketId::playerAbilities)/27/" tests/server/Helpers_test.cpp'
case_ "a number as the type a helper reads next fails" 1 \
    'tests/server/Helpers_test.cpp:3: a packet type as a number:     EXPECT_EQ(next(20, 4, unsequenced), beep);' \
    'sed -i "3s/wireId(ServerPacketId::oneShotSound)/20/" tests/server/Helpers_test.cpp'
case_ "a number as the type of an object packet head fails" 1 \
    'tests/server/Helpers_test.cpp:4: a packet type as a number:     apply(head(3, SimObjectType::dynamic, 1));' \
    'sed -i "4s/wireId(ServerPacketId::addSimObjects)/3/" tests/server/Helpers_test.cpp'
case_ "a number as the type of the packets for a player fails" 1 \
    'tests/server/Helpers_test.cpp:5: a packet type as a number:     auto moves = packetsFor(*bot, 57);' \
    'sed -i "5s/wireId(ServerPacketId::dynamicScale)/57/" tests/server/Helpers_test.cpp'
case_ "a number as the type received after a player index fails" 1 \
    'tests/server/Helpers_test.cpp:6: a packet type as a number:     auto packet = receive(0, 43);' \
    'sed -i "6s/wireId(ServerPacketId::chatSuggestion)/43/" tests/server/Helpers_test.cpp'
case_ "a number as the request type the server got fails" 1 \
    'tests/server/Helpers_test.cpp:7: a packet type as a number:     EXPECT_TRUE(serverGot(13));' \
    'sed -i "7s/wireId(RequestId::appearanceChoice)/13/" tests/server/Helpers_test.cpp'
case_ "the request table looked up by a number without its comment fails" 1 \
    'tests/server/Helpers_test.cpp:13: a packet type as a number:     EXPECT_STREQ(findRequest(9)->name, "plantBrick");' \
    'sed -i "13d" tests/server/Helpers_test.cpp'
case_ "a list of a bytes helper sent fails" 1 \
    'tests/server/Helpers_test.cpp:24: a message id written as a number:     sendTo(0, bytes({53, 0, 1}));' \
    'sed -i "24s/qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1}))/bytes({53, 0, 1})/" tests/server/Helpers_test.cpp'
case_ "a list of a bytes helper compared with a message received fails" 1 \
    'tests/server/Helpers_test.cpp:23: a message id written as a number:     EXPECT_EQ(ann.find(wireId(ServerPacketId::playerAbilities))->bytes, bytes({27, 3, 100}));' \
    'sed -i "23s/qvl::test::message(ServerPacketId::playerAbilities, bytes({3, 100}))/bytes({27, 3, 100})/" tests/server/Helpers_test.cpp'
case_ "a literal that starts with an escape compared with a message received fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     EXPECT_EQ(packet->bytes, std::string("\x1F\x09Simulated", 11));' \
    'printf "    EXPECT_EQ(packet->bytes, std::string(\"\\\\x1F\\\\x09Simulated\", 11));\n" >> tests/server/Sender_test.cpp'
case_ "a one-byte string compared with the start of a message received fails" 1 \
    'tests/server/Sender_test.cpp:6: a message id written as a number:     EXPECT_EQ(got.bytes.substr(0, 1), std::string(1, char(36)));' \
    'echo "    EXPECT_EQ(got.bytes.substr(0, 1), std::string(1, char(36)));" >> tests/server/Sender_test.cpp'
case_ "a type byte compared with a number cast to a byte fails" 1 \
    'src/server/Sender.cpp:9: a message id written as a number' \
    'sed -i "9s/data\[0\] == [^;]*;/data[0] == char(47);/" src/server/Sender.cpp'
case_ "a byte of a number a message is built on, applied, fails" 1 \
    'tests/server/Helpers_test.cpp:25: a message id written as a number:     apply(char(22) + text("Cave"));' \
    'sed -i "25s/qvl::test::message(ServerPacketId::audioEffect)/char(22)/" tests/server/Helpers_test.cpp'

case_ "a number as a case of a switch on a packet's type fails" 1 \
    'src/server/Receiver.cpp:3: a packet type as a number:     case 47:' \
    'sed -i "3s/wireId(ServerPacketId::playerList)/47/" src/server/Receiver.cpp'
case_ "a number as a case of a switch on a packet's first byte fails" 1 \
    'src/server/Receiver.cpp:13: a packet type as a number:     case 47:' \
    'sed -i "13s/wireId(ServerPacketId::playerList)/47/" src/server/Receiver.cpp'
case_ "a packet's type byte compared with a bound fails" 1 \
    'src/server/Receiver.cpp:16: a message id written as a number:     bool list = packet[0] >= 2;' \
    'sed -i "16s/wireId(ServerPacketId::playerList)/2/" src/server/Receiver.cpp'
case_ "a brace list returned that starts with a number cast to a byte fails" 1 \
    'src/server/Receiver.cpp:18: a message id written as a number: std::string drop(uint8_t slot) { return {char(18), char(slot)}; }' \
    'sed -i "18s/wireId(RequestId::dropItemRequest)/18/" src/server/Receiver.cpp'

case_ "a type byte a test expects as a number fails" 1 \
    'tests/server/Expect_test.cpp:2: a message id written as a number:     EXPECT_EQ(got[0].bytes[0], 8);' \
    'sed -i "2s/wireId(RequestId::clickDetails)/8/" tests/server/Expect_test.cpp'
case_ "a number as the first byte of hand-made bytes fails" 1 \
    'tests/server/Expect_test.cpp:5: a message id written as a number:     b.u8(47).u16(2).u8(1);' \
    'sed -i "5s/wireId(ServerPacketId::playerList)/47/" tests/server/Expect_test.cpp'
case_ "a variable that holds a packet's type compared with a number fails" 1 \
    'tests/server/Expect_test.cpp:8: a packet type compared with a number:         if (type == 47)' \
    'sed -i "8s/wireId(ServerPacketId::playerList)/47/" tests/server/Expect_test.cpp'
case_ "a loop over packet types given as numbers fails" 1 \
    'tests/server/Expect_test.cpp:11: a packet type as a number:     for (int type : {47})' \
    'sed -i "11s/wireId(ServerPacketId::playerList)/47/" tests/server/Expect_test.cpp'

case_ "a helper whose writer is on a later line of its signature that writes a number first fails" 1 \
    'src/server/Sender.cpp:15: a message id written as a number:     out.writeU8(9);' \
    'printf "void writeHeader(uint32_t id,\\n                 ByteWriter& out) {\\n    out.writeU8(9);\\n}\\n" >> src/server/Sender.cpp'
case_ "a number cast to a byte as a message's first byte fails" 1 \
    'src/server/Sender.cpp:4: a message id written as a number:     out.writeU8(static_cast<uint8_t>(15));' \
    'sed -i "4s/.*/    out.writeU8(static_cast<uint8_t>(15));/" src/server/Sender.cpp'
case_ "a byte std::array handed to a send fails" 1 \
    'src/server/Sender.cpp:14: a message id written as a number:     std::array<unsigned char, 2> bytes{10, 0};' \
    'printf "void plant(Client& client) {\\n    std::array<unsigned char, 2> bytes{10, 0};\\n    client.send(bytes.data(), bytes.size());\\n}\\n" >> src/server/Sender.cpp'

case_ "a number as the type a test looks for after a player and a place fails" 1 \
    'tests/server/Expect_test.cpp:23: a packet type as a number:     size_t sky = firstAt(ann, loaded, 47);' \
    'sed -i "23s/wireId(ServerPacketId::playerList)/47/" tests/server/Expect_test.cpp'
case_ "a number as the request type a test looks for among the sent fails" 1 \
    'tests/server/Expect_test.cpp:24: a packet type as a number:     size_t at = soundsSentAt(ann, 2);' \
    'sed -i "24s/wireId(RequestId::clientFinishedLoading)/2/" tests/server/Expect_test.cpp'

finishCases

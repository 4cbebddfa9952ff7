#!/usr/bin/env bash
# Runs scripts/check-protocol-ids.sh on a small source tree that names every id from its table,
# and on copies with one id typed as a number each: the clean tree passes (numbers after a
# message's first byte, byte lists that are no message, waits for any type, comments and the
# table itself included); a number as a message's first byte (written by a writer declared
# before, on the same line or handed to a helper; or first in a byte list that is a message), a
# compared type byte (also as a reader's first read), a numbered type constant, a table row keyed
# by a packet's number, a waited-for type and a compared event type each fail, naming the line.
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

finishCases

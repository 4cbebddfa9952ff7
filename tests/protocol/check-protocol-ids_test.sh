#!/usr/bin/env bash
# Runs scripts/check-protocol-ids.sh on a small source tree that names every id from its table,
# and on copies with one id typed as a number each: the clean tree passes (numbers after a
# message's first byte, comments and the table itself included); a number as a message's first
# byte, a compared type byte (also as a reader's first read), a numbered type constant and a table row keyed by a packet's
# number each fail, naming the line. A tests folder, which has no table, is checked beside the
# sources.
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
    # Tests are checked beside the sources, from a folder without a table of its own.
    mkdir -p "$1/tests/server"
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

finishCases

#!/usr/bin/env bash
# Checks that no request or packet id is written as a number outside src/core/ProtocolIds.h,
# where each id is defined once with its name; everything else names it (wireId(RequestId::x),
# wireId(ServerPacketId::x)). It finds the ways ids were typed before:
# - a message's first byte as a number: the first write to a ByteWriter just declared,
#   "out.writeU8(15)", or "packet[0] = 12" / "bytes[0] = 6" on a packet's buffer;
# - a packet's type byte compared with a number: "data[0] == 32", or the first read of a
#   ByteReader just declared: "reader.readU8() == 55";
# - a one-byte constant named for a type, packet or request with a number: "constexpr unsigned
#   char playerListPacketType = 47", "static constexpr uint8_t type = 7";
# - a table row that starts with a packet's number and class: {40, "BrickPrintTypesPacket", ...}.
# Tests, benchmarks and fuzzers name ids the same way; a test that sends a byte which is no id
# on purpose (to see it refused) writes it so that none of these patterns takes it for one.
# Usage: scripts/check-protocol-ids.sh [folder ...] (default src). A folder that holds the table
# (as src/ holds core/ProtocolIds.h) skips that file; tests/, bench/ and fuzz/ have none.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- src
roots=()
for root in "$@"; do
  root=${root%/}
  [ -d "$root" ] || { echo "check-protocol-ids: no source folder $root" >&2; exit 1; }
  roots+=("$root")
done
table=src/core/ProtocolIds.h

find "${roots[@]}" \( -name '*.h' -o -name '*.cpp' \) ! -path '*/core/ProtocolIds.h' -print0 | LC_ALL=C sort -z |
xargs -0 -r awk '
FNR == 1 { writer = ""; reader = "" }
function report(what) { printf "%s:%d: %s: %s\n", FILENAME, FNR, what, $0 > "/dev/stderr"; bad = 1 }
{
  line = $0
  sub(/\/\/.*/, "", line)
  # The first write to a writer declared just before starts the message: its id.
  if (writer != "" && index(line, writer ".write")) {
    if (line ~ ("(^|[^A-Za-z0-9_.>])" writer "\\.writeU8\\([[:space:]]*[0-9]+[[:space:]]*\\)")) report("a message id written as a number")
    writer = ""
  }
  if (match(line, /ByteWriter[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(\{\})?;/)) {
    decl = substr(line, RSTART, RLENGTH); sub(/^ByteWriter[[:space:]]+/, "", decl); sub(/[^A-Za-z0-9_].*/, "", decl)
    writer = decl
  }
  # The first use of a reader declared just before: reading a byte and comparing it there
  # reads a message id.
  if (reader != "" && line ~ ("(^|[^A-Za-z0-9_])" reader "([^A-Za-z0-9_]|$)")) {
    if (line ~ ("(^|[^A-Za-z0-9_.>])" reader "\\.readU8\\(\\)[[:space:]]*(==|!=)[[:space:]]*[0-9]+")) report("a message id compared with a number")
    reader = ""
  }
  if (match(line, /ByteReader[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[({]/)) {
    decl = substr(line, RSTART, RLENGTH); sub(/^ByteReader[[:space:]]+/, "", decl); sub(/[^A-Za-z0-9_].*/, "", decl)
    reader = decl
  }
  if (line ~ /(^|[^A-Za-z0-9_])(data|bytes|packet)\[0\][[:space:]]*(=|==|!=)[[:space:]]*[0-9]+/) report("a message id written as a number")
  if (line ~ /\{[[:space:]]*[0-9]+,[[:space:]]*"[A-Za-z0-9_]*Packet"/) report("a packet row keyed by a number")
  if (line ~ /constexpr[[:space:]]+(unsigned char|uint8_t|std::uint8_t|char)[[:space:]]+([A-Za-z0-9_]*([a-z]Type|[a-z]Packet|[a-z]Request|Id)|type|packetType)[[:space:]]*=[[:space:]]*[0-9]+[[:space:]]*;/) report("a message id as a numbered constant")
}
END {
  if (bad) { print "check-protocol-ids: name the id from src/core/ProtocolIds.h instead: wireId(RequestId::...) or wireId(ServerPacketId::...)" > "/dev/stderr"; exit 1 }
}' || exit 1
echo "check-protocol-ids: every request and packet id is named from $table (in ${roots[*]})"

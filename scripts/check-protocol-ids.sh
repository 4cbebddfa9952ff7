#!/usr/bin/env bash
# Checks that no request or packet id is written as a number outside src/core/ProtocolIds.h,
# where each id is defined once with its name; everything else names it (wireId(RequestId::x),
# wireId(ServerPacketId::x)). It reads each line (comments after "//" left out) for the ways ids
# were typed before:
# - a message's first byte written as a number: the first write to a ByteWriter declared before
#   it or on the same line ("ByteWriter out; out.writeU8(9);"), or the first write of a helper
#   handed one ("void writeX(ByteWriter& out) {" then "out.writeU8(9)", the writer also on a
#   later line of the signature), is "writeU8(number)", bare or cast to a byte
#   ("writeU8(static_cast<uint8_t>(9))"); the first call on a test's hand-made "Bytes" declared
#   before it is "u8(number)" ("Bytes b;" then "b.u8(16).f64(time)"); or "packet[0] = 12" /
#   "bytes[0] = 6" (also "char(6)") on a packet's buffer;
# - a message's bytes as a brace list that starts with a number ("{10, 0}", "{char(53), 2}"),
#   where the list is a message: a std::string or byte vector made from it inline is returned or
#   handed to a call whose name holds send, apply, handle, hold, dispatch, packet, request or
#   message ("apply(std::string{char(21), 1})"), or returned as it is with its first number cast
#   to a byte ("return {char(18), char(slot)};"); or a byte array, byte vector, byte std::array
#   or std::string declared from it ("unsigned char bytes[] = {10, 0}", "std::array<unsigned
#   char, 2> bytes{10, 0}") is named for a request, packet or
#   message, or is handed to such a call or returned by a later line of the same function (one
#   not at the left margin). So a list of pixels or of a record's fields that goes to other
#   calls, or the tail of a message ("+ std::string{char(96), 64}"), is not taken for one;
# - a message's first byte as a one-byte string of a number other than 0 ("std::string(1,
#   char(32))", "std::string(1, '\x0a')") handed to such a call or returned, or as the first
#   escape of a string literal ("std::string("\x1F\x09Simulated", 11)", apply("\x06" + text))
#   handed to such a call first or after a player alone ("send(bob, std::string("\x04...");
#   or a string declared from either ("std::string bytes(1, '\x09')", "std::string
#   tooShort("\x06\x01", 2)") named for a request, packet or message or handed to such a call
#   later (the one-byte string also when returned). A literal after the id named
#   ("message(RequestId::x, "\x02hi")") or after other arguments, and a string declared from a
#   literal and returned (a file's signature), are not taken for one;
# - a message's first byte as the first number of a bytes helper's list ("bytes({53, 0, 1})",
#   "bytesOf({29, 1})", "hex({0x14, 0, 0})") handed to such a call;
# - a message's first byte as a number cast to a byte that the rest is added to ("char(22) +
#   text", "static_cast<char>(47) + names"), handed to such a call first or after a player;
# - each of these three (the one-byte string, the literal, the list) compared with a message
#   received: "packet->bytes, std::string("\x1F...", 12)", "event.bytes == bytes({27, 7})",
#   "got[0].bytes.substr(0, 2), bytes({27, 0})" (the start of it; a later part is a field);
# - a packet's type byte compared with a number: "data[0] == 32", "bytes[0] != char(50)",
#   "packet[0] < 2" (any comparison), or expected to be one: "EXPECT_EQ(got[0].bytes[0], 8)"
#   (also ASSERT_EQ, _NE), or the first read of a ByteReader just declared: "reader.readU8() ==
#   55";
# - a type as a number where a packet's type is at hand: "case 51:" in a switch on a message's
#   type ("switch (event.type())", "switch (type)", "switch (packet[0])", "switch
#   (packet->data[0])") up to the brace that closes it at its indent; a variable set from an
#   event's type ("int type = record[i].type();") compared with a number later in its function;
#   a loop over types given as numbers ("for (int type : {14, 55})");
# - a one-byte constant named for a type, packet or request with a number: "constexpr unsigned
#   char playerListPacketType = 47", "static constexpr uint8_t type = 7";
# - a table row that starts with a packet's number and class: {40, "BrickPrintTypesPacket", ...};
# - the type a test waits for or looks up as a number: "waitFor(47", "waitForAnywhere(47" and
#   "received(47" (also alone on the line after the call's "("), "waitFor(bob, 47" and
#   "receive(bob, 47" (a player first), and an event's type compared with a number:
#   "event.type() == 17" / "!= 17". A wait for any type (-1) is no id;
# - the type a test helper takes as a number: "sent(27)", "serverGot(19)", "requestsGot(1)",
#   "expectNone(19)", "familyRule(20)", "next(20, ...", "head(3, SimObjectType::...",
#   "packetsFor(*bot, 57" and "worldSentAt(*ann, 2" (a player first), "firstAt(*ann, from, 19"
#   (a player and a place in its record first), "receive(0, 43" (a player index first), and the
#   request table looked up by a number, "findRequest(9)", unless a comment saying "lookup by
#   number" stands over it in its block (the table's own test of that lookup).
# Tests, benchmarks and fuzzers name ids the same way; a test that sends a byte which is no id
# on purpose (to see it refused) writes it so that none of these patterns takes it for one.
# Usage: scripts/check-protocol-ids.sh [folder ...] (default src). A folder that holds the table
# (as src/ holds core/ProtocolIds.h) skips that file; tests/, bench/, fuzz/ and tools/ have none.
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
function report(what) { reportAt(FNR, $0, what) }
function reportAt(at, text, what) { printf "%s:%d: %s: %s\n", FILENAME, at, what, text > "/dev/stderr"; bad = 1 }
# The first write to the tracked writer: a number there is the message id.
# The hand-made "Bytes" of a test writes with u8, u16, ... text: "Bytes b; b.u8(16).f64(time)".
function firstWrite(text) {
  if (writer == "" || !match(text, ("(^|[^A-Za-z0-9_.>])" writer "\\." writes))) return
  if (substr(text, RSTART) ~ ("^[^A-Za-z0-9_.>]?" writer "\\." byteWrite "\\([[:space:]]*" castNumber "[[:space:]]*\\)")) report("a message id written as a number")
  writer = ""
}
FNR == 1 {
  writer = ""; reader = ""; typeVariable = ""; switchIndent = ""; waitOpen = 0; byNumber = 0; split("", arrayLine); split("", arrayText)
  byte = "(char|unsigned char|uint8_t|std::uint8_t)"
  # A number, bare or cast to a byte: "9", "static_cast<uint8_t>(9)", "uint8_t(9)", "char(9)".
  castNumber = "((static_cast<[^<>()]*>|" byte ")\\([[:space:]]*)?[0-9]+[[:space:]]*\\)?"
  # A brace list that starts with a number, bare or cast to a byte: "{10, 0}", "{char(53), 2}".
  first = "\\{[[:space:]]*(char\\(|static_cast<(unsigned )?char>\\(|\\(char\\)[[:space:]]*)?[[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[[:space:]]*\\)?[[:space:]]*[,}]"
  # A call that sends, hands on, applies, holds or reads a message.
  # The player a wait names first: "bob,", "*client,", "one.player,".
  player = "[[:space:]]*[*&]?[A-Za-z_][A-Za-z0-9_]*(\\.|->|::)?[A-Za-z0-9_]*[[:space:]]*,"
  taker = "(^|[^A-Za-z0-9_])[A-Za-z0-9_]*([sS]end|[aA]pply|[hH]andle|[hH]old|[dD]ispatch|[pP]acket|[rR]equest|[mM]essage)[A-Za-z0-9_]*[[:space:]]*\\("
  # A one-byte string of a number other than 0: "(1, char(32))", or of a character escape of one.
  one = "\\(1,[[:space:]]*((char|static_cast<char>)\\([[:space:]]*(0[xX]0*[1-9A-Fa-f][0-9A-Fa-f]*|[1-9][0-9]*)[[:space:]]*\\)|\047\\\\(x0*[1-9A-Fa-f][0-9A-Fa-f]*|0*[1-7][0-7]*)\047)[[:space:]]*\\)"
  # A string literal whose first byte, other than 0, is an escape: "\\x1F\\x09Simulated", "\\03".
  esc = "\"\\\\(x0*[1-9A-Fa-f]|0*[1-7])"
  # Where a message received is compared: "packet->bytes, " / "event.bytes == ", also its start
  # "got[0].bytes.substr(0, 2), ".
  compared = "[.>]bytes(\\.substr\\([[:space:]]*0[[:space:]]*,[^()]*\\))?[[:space:]]*(,|==|!=)[[:space:]]*"
  # A test helper that makes a byte string from a list: "bytes({10, 0})", "hex({0x14, 0, 0})".
  lister = "(bytes|bytesOf|hex)\\(\\{[[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[[:space:]]*[,}]"
  # A byte array, vector or string declared from a brace list, a literal or a one-byte string as above.
  declaration = ("(" byte "[[:space:]]+(const[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\\[[^]]*\\][[:space:]]*=|(std::string|std::vector<" byte ">|std::array<" byte ",[^<>]*>)[[:space:]]+(const[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(=[[:space:]]*(std::string|std::vector<" byte ">|std::array<" byte ",[^<>]*>)?)?)[[:space:]]*(" first "|\\(?" esc "|" one ")")
}
# The text is handed to a call that takes a message, after the arguments before matches (or is
# returned, when returns says so): "send(player, std::string("\x03...", but not
# "message(RequestId::x, "\x02...", where the id is named before it.
function handedAsMessage(text, before, what, returns) {
  if (!match(text, ("(" taker before (returns ? "|(^|[^A-Za-z0-9_])return" : "") ")[[:space:]]*" what))) return 0
  if (substr(text, RSTART, RLENGTH) ~ /(RequestId|ServerPacketId)::/) return 0
  # A name declared with its type ("std::string const emptyRequest(...") is no call.
  return substr(text, 1, RSTART) !~ /(std::string|>|char)[[:space:]]+(const[[:space:]]+)?[^[:space:]]?$/
}
{
  line = $0
  sub(/\/\/.*/, "", line)
  firstWrite(line)
  # A writer declared here starts a message: its first write, on this line or after it, is the id.
  if (match(line, /(^|[^A-Za-z0-9_:])(ByteWriter|Bytes)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(\{\})?;/)) {
    decl = substr(line, RSTART, RLENGTH); rest = substr(line, RSTART + RLENGTH)
    handMade = decl ~ /Bytes[[:space:]]/
    sub(/^.*(ByteWriter|Bytes)[[:space:]]+/, "", decl); sub(/[^A-Za-z0-9_].*/, "", decl)
    writer = decl; writes = handMade ? "(u8|u16|u32|u64|i32|f32|f64|text)\\(" : "write"; byteWrite = handMade ? "u8" : "writeU8"
    firstWrite(rest)
  }
  # So does a helper handed a writer ("void writeX(ByteWriter& out) {"): the first thing it
  # writes is the message id. A declaration alone (ending in ";") has no body to look at.
  # The writer may stand on a later line of the signature ("        ByteWriter& out) {").
  if (line !~ /;[[:space:]]*$/ && match(line, /(^|[(,])[[:space:]]*ByteWriter[[:space:]]*&[[:space:]]*[A-Za-z_][A-Za-z0-9_]*/)) {
    decl = substr(line, RSTART, RLENGTH); rest = substr(line, RSTART + RLENGTH)
    sub(/^.*&[[:space:]]*/, "", decl)
    writer = decl; writes = "write"; byteWrite = "writeU8"
    firstWrite(rest)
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
  # The bytes of a message as a brace list that starts with a number. Inline, it is a message
  # when a byte string or vector made from it is handed to a call that takes one, or returned.
  if (line ~ ("(" taker "([^()]*,)?|(^|[^A-Za-z0-9_])return)[[:space:]]*(std::string|std::vector<" byte ">)[[:space:]]*" first)) report("a message id written as a number")
  # A brace list returned as it is starts a message when its first number is cast to a byte
  # ("return {char(18), char(slot)};"); a bare "return {0, 0}" is taken for a vector or a pair.
  if (line ~ /(^|[^A-Za-z0-9_])return[[:space:]]*\{[[:space:]]*(char\(|static_cast<(unsigned )?char>\(|\(char\)[[:space:]]*)[[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[[:space:]]*\)?[[:space:]]*[,}]/) report("a message id written as a number")
  # So is a one-byte string of a number, handed on or returned ("request(std::string(1, char(32)))"),
  # a string literal that starts with an escape, handed on ("send(bob, std::string("\x04\x00", 2))"),
  # and a list of a bytes helper handed on ("sendTo(0, bytes({53, 0, 1}))"); each also where it
  # is compared with a message received ("packet->bytes, std::string("\x1F\x09...", 12)").
  # A literal goes first or after a player alone: a literal after other arguments is a field.
  if (handedAsMessage(line, "([^()]*,)?", "std::string" one, 1) || line ~ (compared "std::string" one)) report("a message id written as a number")
  if (handedAsMessage(line, "(" player ")?", "(std::string(_view)?\\([[:space:]]*)?" esc, 0) || line ~ (compared "(std::string(_view)?\\([[:space:]]*)?" esc)) report("a message id written as a number")
  if (handedAsMessage(line, "([^()]*,)?", lister, 0) || line ~ (compared lister)) report("a message id written as a number")
  # And a byte of a number that a message is built on, handed on first or after a player:
  # "apply(char(22) + text("Cave"))", "rogue.send(char(47) + names, 2)".
  if (handedAsMessage(line, "(" player ")?", "(char|static_cast<char>)\\([[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[[:space:]]*\\)[[:space:]]*\\+", 0)) report("a message id written as a number")
  # A byte array, vector or string declared from such a list is a message when its name says
  # so (a request, packet or message) or when a later line hands it to such a call.
  if (match(line, declaration)) {
    decl = substr(line, RSTART, RLENGTH)
    # A string declared from a literal is a message only when named for one or handed on: a
    # helper returns other bytes that start with an escape (the signature of a file).
    literal = decl ~ /"/
    sub(/[[:space:]]*(\[|=|\{|\().*/, "", decl); sub(/^.*[^A-Za-z0-9_]/, "", decl)
    if (decl ~ /([rR]equest|[pP]acket|[mM]essage)s?$/) report("a message id written as a number")
    else { arrayLine[decl] = FNR; arrayText[decl] = $0; arrayReturned[decl] = !literal }
  } else {
    # What a function declares is its own: a line at the left margin ends or starts one.
    if (line ~ /^[^[:space:]]/) { split("", arrayLine); split("", arrayText) }
    for (name in arrayLine)
      if (line ~ ("(" taker "([^()]*,)?[[:space:]]*&?" name "(\\.data\\(\\)|\\.c_str\\(\\))?[[:space:]]*[,)]" (arrayReturned[name] ? "|(^|[^A-Za-z0-9_])return[[:space:]]+" name "[[:space:]]*[;+]" : "") ")")) {
        reportAt(arrayLine[name], arrayText[name], "a message id written as a number")
        delete arrayLine[name]
      }
  }
  if (line ~ /(^|[^A-Za-z0-9_])(data|bytes|packet)\[0\][[:space:]]*(=|==|!=|<|>|<=|>=)[[:space:]]*((char|static_cast<char>)\([[:space:]]*)?[0-9]+/) report("a message id written as a number")
  # A type byte a test expects: "EXPECT_EQ(got[0].bytes[0], 8)", "ASSERT_EQ(packet->data[0], 17)".
  if (line ~ /(EXPECT|ASSERT)_(EQ|NE)\(.*(^|[^A-Za-z0-9_])(data|bytes|packet)\[0\][[:space:]]*,[[:space:]]*((char|static_cast<char>)\([[:space:]]*)?[0-9]+[[:space:]]*\)?[[:space:]]*\)/) report("a message id written as a number")
  # A variable that holds the type of a packet ("int type = record[i].type();") compared with a number
  # later in its function ("type == 40", "type < 2"); a line at the left margin ends the function.
  if (line ~ /^[^[:space:]]/) typeVariable = ""
  if (typeVariable != "" && line ~ ("(^|[^A-Za-z0-9_.>])" typeVariable "[[:space:]]*(==|!=|<=|>=|<|>)[[:space:]]*[0-9]+")) report("a packet type compared with a number")
  if (match(line, /[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=[[:space:]]*[A-Za-z_][A-Za-z0-9_.>\[\]-]*(\.|->)type\(\)[[:space:]]*;/)) {
    typeVariable = substr(line, RSTART, RLENGTH); sub(/[^A-Za-z0-9_].*/, "", typeVariable)
  }
  # A loop over packet types given as numbers: "for (int type : {1, 2, 3})".
  if (line ~ /for[[:space:]]*\([^:;]*[^A-Za-z0-9_]type[[:space:]]*:[[:space:]]*\{[[:space:]]*[0-9]+[[:space:]]*[,}]/) report("a packet type as a number")
  # A switch on the type of a message ("switch (event.type())", "switch (type)", "switch (packet[0])",
  # "switch (packet->data[0])") names the types it takes: "case 51:" there is a type as a number,
  # up to the brace that closes the switch at its own indent.
  if (switchIndent != "") {
    if (line ~ ("^" switchIndent "}")) switchIndent = ""
    else if (line ~ /^[[:space:]]*case[[:space:]]+[0-9]+[[:space:]]*:/) report("a packet type as a number")
  }
  if (match(line, /^[[:space:]]*switch[[:space:]]*\((static_cast<[^<>()]*>\()?([A-Za-z_][A-Za-z0-9_]*(\.|->))*(type(\(\))?|(data|bytes|packet)\[0\])\)?\)[[:space:]]*\{/)) {
    switchIndent = line; sub(/[^[:space:]].*/, "", switchIndent)
    if (switchIndent == "") switchIndent = "[^[:space:]]"
  }
  if (line ~ /\{[[:space:]]*[0-9]+,[[:space:]]*"[A-Za-z0-9_]*Packet"/) report("a packet row keyed by a number")
  if (line ~ /constexpr[[:space:]]+(unsigned char|uint8_t|std::uint8_t|char)[[:space:]]+([A-Za-z0-9_]*([a-z]Type|[a-z]Packet|[a-z]Request|Id)|type|packetType)[[:space:]]*=[[:space:]]*[0-9]+[[:space:]]*;/) report("a message id as a numbered constant")
  # A test waiting for or looking up the packets of a type, or asking an event for its type,
  # names the type: "waitFor(47", "waitForAnywhere(47" and "received(47" (or the number alone on
  # the next line), "waitFor(bob, 47" and "receive(bob, 47" (a player first), and
  # "event.type() == 17" / "!= 17".
  if (waitOpen && line ~ /^[[:space:]]*[0-9]+[[:space:]]*[,)]/) report("a waited-for packet type as a number")
  waitOpen = line ~ /(^|[^A-Za-z0-9_])(waitFor(Anywhere)?|received)\([[:space:]]*$/
  if (line ~ ("(^|[^A-Za-z0-9_])(waitFor(Anywhere)?\\((" player ")?|received\\(|receive\\(" player ")[[:space:]]*[0-9]+[[:space:]]*[,)]")) report("a waited-for packet type as a number")
  if (line ~ /(^|[^A-Za-z0-9_])type\(\)[[:space:]]*(==|!=)[[:space:]]*[0-9]+/) report("a packet type compared with a number")
  # The test helpers that take a packet or request type name it too: "sent(27)", "serverGot(19)",
  # "requestsGot(1)", "expectNone(19)", "familyRule(20)", "next(20, ...", "head(3,
  # SimObjectType::...", after a player "packetsFor(*bot, 57" and after a player index
  # "receive(0, 43". The request table looked up by its numbers ("findRequest(9)") is a type
  # as a number too, unless a comment saying "lookup by number" stands over it in its block.
  if (line ~ ("(^|[^A-Za-z0-9_.>:])((sent|serverGot|requestsGot|expectNone|familyRule)\\([[:space:]]*[0-9]+[[:space:]]*\\)|next\\([[:space:]]*[0-9]+[[:space:]]*,|head\\([[:space:]]*[0-9]+[[:space:]]*,[[:space:]]*SimObjectType::|packetsFor\\(" player "[[:space:]]*[0-9]+[[:space:]]*[,)]|firstAt\\(" player "[^,()]*,[[:space:]]*[0-9]+[[:space:]]*[,)]|[A-Za-z]*SentAt\\(" player "[[:space:]]*[0-9]+[[:space:]]*[,)]|receive\\([[:space:]]*[0-9]+[[:space:]]*,[[:space:]]*[0-9]+[[:space:]]*[,)])")) report("a packet type as a number")
  if ($0 ~ /^[^[:space:]]/ || $0 ~ /^[[:space:]]*$/) byNumber = 0
  if ($0 ~ /\/\/.*lookup by number/) byNumber = 1
  if (!byNumber && line ~ /(^|[^A-Za-z0-9_.>:])findRequest\([[:space:]]*[0-9]+[[:space:]]*\)/) report("a packet type as a number")
}
END {
  if (bad) { print "check-protocol-ids: name the id from src/core/ProtocolIds.h instead: wireId(RequestId::...) or wireId(ServerPacketId::...)" > "/dev/stderr"; exit 1 }
}' || exit 1
echo "check-protocol-ids: every request and packet id is named from $table (in ${roots[*]})"

#!/usr/bin/env python3
"""An independent client of the game's TCP file transfer, for the tests.

It is written from the byte layout of the protocol alone and shares no code with the game, so a
misreading of the layout on both sides cannot pass unnoticed.

    file_transfer_client.py [--refused] PORT TOKEN [EXPECT ...]

Each EXPECT names one id of the request, in order (an id may repeat):
    ID=PATH        the record must carry the bytes of the local file PATH (mode 1 or 2)
    ID=PATH:MODE   the same, and the mode must be MODE (1 raw, 2 zlib)
    ID=-           the record must be mode 0 with no bytes

The client connects to 127.0.0.1:PORT, sends the request, checks every record, then closes its
sending side and checks that nothing follows the last record before the server closes too.
It prints one line per record and a last line "ok RECORDS records BYTES bytes". With --refused the
server must close the connection without sending a byte (the EXPECTs then only give the ids, and
more than 4096 may be sent); it prints "refused". Any failed check
prints "FAIL ..." and exits with 1, a broken connection exits with 2, bad arguments with 3.
"""

import binascii
import socket
import struct
import sys
import zlib

from file_transfer_layout import HEAD, MAGIC, MOST_IDS, TIMEOUT_SECONDS, TOKEN_LENGTH, ShortRead
from file_transfer_layout import receive_exactly as receive_or_short


class CheckFailed(Exception):
    pass


class Broken(Exception):
    pass


def parse_expect(text):
    id_text, sep, what = text.partition("=")
    if not sep:
        raise ValueError("expected ID=PATH, ID=PATH:MODE or ID=-: " + text)
    file_id = int(id_text)
    if not 0 <= file_id <= 0xFFFF:
        raise ValueError("id out of range: " + id_text)
    if what == "-":
        return file_id, None, None
    mode = None
    path, colon, mode_text = what.rpartition(":")
    if colon and mode_text in ("1", "2"):
        mode = int(mode_text)
    else:
        path = what
    with open(path, "rb") as f:
        data = f.read()
    return file_id, data, mode


def receive_exactly(sock, count):
    try:
        return receive_or_short(sock, count)
    except ShortRead as e:
        raise Broken("the server closed early: %s" % e)
    except OSError as e:
        raise Broken("receive failed: %s" % e)


def check_record(index, expected_id, expected_data, expected_mode, sock):
    head = receive_exactly(sock, HEAD.size)
    file_id, mode, length = HEAD.unpack(head)
    where = "record %d (id %d)" % (index + 1, expected_id)
    if file_id != expected_id:
        raise CheckFailed("%s: carries id %d" % (where, file_id))
    if mode not in (0, 1, 2):
        raise CheckFailed("%s: mode %d" % (where, mode))
    if expected_data is None:
        if mode != 0 or length != 0:
            raise CheckFailed("%s: mode %d length %d, wanted mode 0 length 0" % (where, mode, length))
        print("record %d mode 0 length 0" % file_id)
        return HEAD.size
    if mode == 0:
        raise CheckFailed("%s: mode 0, wanted the file" % where)
    if expected_mode is not None and mode != expected_mode:
        raise CheckFailed("%s: mode %d, wanted mode %d" % (where, mode, expected_mode))
    size = len(expected_data)
    if mode == 1:
        if length != size:
            raise CheckFailed("%s: raw length %d for a file of %d bytes" % (where, length, size))
        body = receive_exactly(sock, length)
        data = body
    else:
        # The stream must save something: strictly below 95 % of the size.
        if not float(length) < 0.95 * float(size):
            raise CheckFailed("%s: zlib length %d not below 95 %% of %d" % (where, length, size))
        body = receive_exactly(sock, length)
        inflater = zlib.decompressobj()
        try:
            data = inflater.decompress(body, size + 1)
        except zlib.error as e:
            raise CheckFailed("%s: zlib stream doesn't inflate: %s" % (where, e))
        if not inflater.eof or inflater.unconsumed_tail or inflater.unused_data:
            raise CheckFailed("%s: zlib stream isn't exactly one whole stream" % where)
    if len(data) != size:
        raise CheckFailed("%s: %d bytes, wanted %d" % (where, len(data), size))
    crc = binascii.crc32(data) & 0xFFFFFFFF
    wanted_crc = binascii.crc32(expected_data) & 0xFFFFFFFF
    if crc != wanted_crc or data != expected_data:
        raise CheckFailed("%s: crc 0x%08x, wanted 0x%08x" % (where, crc, wanted_crc))
    print("record %d mode %d length %d crc %08x" % (file_id, mode, length, crc))
    return HEAD.size + length


def expect_refusal(sock):
    try:
        extra = sock.recv(1)
    except ConnectionResetError:
        extra = b""
    if extra:
        raise CheckFailed("the server answered a request it should have refused")
    print("refused")


def run(port, token, expects, refused):
    request = MAGIC + token + struct.pack("<H", len(expects) & 0xFFFF)
    request += b"".join(struct.pack("<H", e[0]) for e in expects)
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_SECONDS)
    try:
        try:
            sock.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            if not refused:
                raise
        if refused:
            expect_refusal(sock)
            return
        total = 0
        for index, (file_id, data, mode) in enumerate(expects):
            total += check_record(index, file_id, data, mode, sock)
        # The server waits for us to close; half-close, then nothing may come before its close.
        sock.shutdown(socket.SHUT_WR)
        try:
            extra = sock.recv(1)
        except ConnectionResetError:
            extra = b""
        except OSError as e:
            raise Broken("waiting for the server to close: %s" % e)
        if extra:
            raise CheckFailed("a byte followed the last record")
        print("ok %d records %d bytes" % (len(expects), total))
    finally:
        sock.close()


def main(argv):
    args = argv[1:]
    refused = bool(args) and args[0] == "--refused"
    if refused:
        args = args[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 3
    try:
        port = int(args[0])
        token = args[1].encode("ascii")
        if len(token) != TOKEN_LENGTH:
            raise ValueError("the token must have 32 characters")
        expects = [parse_expect(a) for a in args[2:]]
        if len(expects) > MOST_IDS and not refused:
            raise ValueError("at most 4096 ids")
    except (ValueError, OSError) as e:
        print("bad arguments: %s" % e, file=sys.stderr)
        return 3
    try:
        run(port, token, expects, refused)
    except CheckFailed as e:
        print("FAIL %s" % e)
        return 1
    except (Broken, OSError) as e:
        print("BROKEN %s" % e)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

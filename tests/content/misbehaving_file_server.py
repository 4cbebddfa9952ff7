#!/usr/bin/env python3
"""An independent server of the game's TCP file transfer that misbehaves on command, for the tests.

It is written from the byte layout of the protocol alone and shares no code with the game.

    misbehaving_file_server.py PORT TOKEN [FAULT ...] OFFER ...

OFFER is ID=PATH: the file PATH is offered under ID. Ids a request names that no OFFER gives are
answered with mode 0. FAULTs, each naming a record by its place in the answer (1 for the first):
    --close-after K   close the connection right after the K-th record (0: before any record)
    --wrong-id K      the K-th record carries another id than the one asked for
    --oversize K      the K-th record is mode 2 with a length above zlib's compressBound of the size
    --bad-crc K       the K-th record carries the file's bytes with one of them changed
    --raw             never compress (every file goes as mode 1)
    --stall           answer nothing: wait, without a byte, for the client to close

The server listens on 127.0.0.1:PORT, prints "listening PORT", serves one connection and exits.
It checks the request on the way: "QvlF", TOKEN, n at most 4096 and n ids; it prints
"request ID,ID,..." for a good one, then "served" once the client has closed after the last
record (or "closed" after a commanded close), and exits with 0. A bad request prints
"bad request ..." and exits with 1.
"""

import socket
import struct
import sys
import zlib

from file_transfer_layout import (HEAD, MAGIC, MOST_IDS, REQUEST_HEAD_BYTES, TIMEOUT_SECONDS, TOKEN_LENGTH,
                                  ShortRead, receive_exactly)


class BadRequest(Exception):
    pass


def compress_bound(size):
    # zlib's own bound (compressBound in zlib.h), which Python's zlib module does not expose.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13


def read_request(conn, token):
    try:
        head = receive_exactly(conn, REQUEST_HEAD_BYTES)
        if head[0:4] != MAGIC:
            raise BadRequest("magic %r" % head[0:4])
        if head[4:36] != token:
            raise BadRequest("token %r" % head[4:36])
        (count,) = struct.unpack("<H", head[36:38])
        if count > MOST_IDS:
            raise BadRequest("%d ids" % count)
        body = receive_exactly(conn, 2 * count)
    except ShortRead as e:
        raise BadRequest(str(e))
    return list(struct.unpack("<%dH" % count, body))


def record_for(file_id, data, place, faults):
    """The head and the bytes of one record, with the fault for this place, if any."""
    if data is None:
        return HEAD.pack(file_id, 0, 0), b""
    size = len(data)
    if place == faults.get("bad-crc"):
        changed = bytearray(data)
        if changed:
            changed[len(changed) // 2] ^= 0x5A
        data = bytes(changed)
    sent_id = (file_id + 1) & 0xFFFF if place == faults.get("wrong-id") else file_id
    if place == faults.get("oversize"):
        stream = zlib.compress(data, -1)
        return HEAD.pack(sent_id, 2, compress_bound(size) + 1), stream
    mode, body = 1, data
    if not faults.get("raw"):
        stream = zlib.compress(data, -1)
        if float(len(stream)) < 0.95 * float(size):
            mode, body = 2, stream
    return HEAD.pack(sent_id, mode, len(body)), body


def serve(conn, token, offers, faults):
    ids = read_request(conn, token)
    print("request " + ",".join(str(i) for i in ids), flush=True)
    if faults.get("stall"):
        wait_for_close(conn)
        print("client left", flush=True)
        return
    close_after = faults.get("close-after")
    for place, file_id in enumerate(ids, start=1):
        if close_after is not None and place > close_after:
            print("closed", flush=True)
            return
        head, body = record_for(file_id, offers.get(file_id), place, faults)
        try:
            conn.sendall(head + body)
        except (BrokenPipeError, ConnectionResetError):
            # A client that gives up on a bad record closes at once; that is what is tested.
            print("client gave up at record %d" % place, flush=True)
            return
    if close_after is not None and close_after <= len(ids):
        print("closed", flush=True)
        return
    # After the last record the client closes first; anything it sends meanwhile is dropped.
    wait_for_close(conn)
    print("served", flush=True)


def wait_for_close(conn):
    try:
        while conn.recv(65536):
            pass
    except ConnectionResetError:
        pass


def parse(args):
    faults = {}
    offers = {}
    rest = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--raw", "--stall"):
            faults[a[2:]] = True
        elif a in ("--close-after", "--wrong-id", "--oversize", "--bad-crc"):
            if i + 1 >= len(args):
                raise ValueError(a + " needs a record number")
            faults[a[2:]] = int(args[i + 1])
            i += 1
        elif a.startswith("--"):
            raise ValueError("unknown option " + a)
        else:
            rest.append(a)
        i += 1
    if len(rest) < 2:
        raise ValueError("PORT and TOKEN are needed")
    port = int(rest[0])
    token = rest[1].encode("ascii")
    if len(token) != TOKEN_LENGTH:
        raise ValueError("the token must have 32 characters")
    for offer in rest[2:]:
        id_text, sep, path = offer.partition("=")
        if not sep:
            raise ValueError("expected ID=PATH: " + offer)
        with open(path, "rb") as f:
            offers[int(id_text)] = f.read()
    return port, token, offers, faults


def main(argv):
    try:
        port, token, offers, faults = parse(argv[1:])
    except (ValueError, OSError) as e:
        print("bad arguments: %s" % e, file=sys.stderr)
        return 3
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    listener.settimeout(TIMEOUT_SECONDS)
    print("listening %d" % listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        print("nobody connected", flush=True)
        return 2
    listener.close()
    conn.settimeout(TIMEOUT_SECONDS)
    try:
        serve(conn, token, offers, faults)
    except BadRequest as e:
        print("bad request %s" % e, flush=True)
        return 1
    except socket.timeout:
        print("timed out", flush=True)
        return 2
    finally:
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

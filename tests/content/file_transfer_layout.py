"""The byte layout of the game's TCP file transfer, for the tests' independent client and server.

Written from the layout alone; it shares no code with the game.

Request: "QvlF", the ticket's 32-character token, n (2 bytes), then n ids of 2 bytes.
Answer, one record per id in the order asked: id (2), mode (1: 0 nothing, 1 raw, 2 zlib), L (4),
then L bytes. Numbers are unsigned and little-endian.
"""

import struct

MAGIC = b"QvlF"
TOKEN_LENGTH = 32
REQUEST_HEAD_BYTES = len(MAGIC) + TOKEN_LENGTH + 2
MOST_IDS = 4096
HEAD = struct.Struct("<HBI")  # id, mode, length
TIMEOUT_SECONDS = 120.0


class ShortRead(Exception):
    """The peer closed before the bytes asked for had all come."""


def receive_exactly(sock, count):
    parts = []
    left = count
    while left > 0:
        chunk = sock.recv(min(left, 1 << 20))
        if not chunk:
            raise ShortRead("the peer closed with %d of %d bytes missing" % (left, count))
        parts.append(chunk)
        left -= len(chunk)
    return b"".join(parts)

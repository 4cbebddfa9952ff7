#!/usr/bin/env python3
"""Stands in for a copy of the game that a developer has open while the tests run.

It holds what an open game holds: the link port on 127.0.0.1 (TCP 28765), where it takes and
acknowledges every link handed to it as the game does, and the UDP ports of the menu demo (8764)
and of a hosted game (8765). Every link it receives is printed on a line of its own, prefixed
"LINK ", and appended to the file given with --record, so a test run beside it can show that no
test handed it anything.

Run it with the tests inside a private network namespace, so that it holds those ports for
them alone and no other program on the machine (another checkout's tests) hands it a link:

    unshare -rn sh -c 'ip link set lo up
        scripts/open-game-stand-in.py --record /tmp/links.txt & sleep 1
        ctest --test-dir build -L "gl|e2e" -j4; kill $!'
    cat /tmp/links.txt   # empty when no test reached the open game

(gl tests under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null, as test.sh runs them.)
"""
import argparse
import selectors
import socket
import struct
import sys

MAGIC = b"QvlL"


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def serve_link(connection, record):
    connection.settimeout(2.0)
    try:
        header = read_exactly(connection, 6)
        if header is None or header[:4] != MAGIC:
            return
        (length,) = struct.unpack("<H", header[4:])
        if length < 1 or length > 512:
            return
        link = read_exactly(connection, length)
        if link is None:
            return
        text = link.decode("utf-8", "backslashreplace")
        print("LINK " + text, flush=True)
        if record:
            with open(record, "a", encoding="utf-8") as out:
                out.write(text + "\n")
        connection.sendall(MAGIC + b"\x01")
    except OSError:
        pass
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--link-port", type=int, default=28765)
    parser.add_argument("--udp-ports", type=int, nargs="*", default=[8764, 8765])
    parser.add_argument("--record", help="file that each received link is appended to")
    options = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.link_port))
    listener.listen(4)
    held = []
    for port in options.udp_ports:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("0.0.0.0", port))
        held.append(udp)
    print("Holding TCP %d and UDP %s" % (options.link_port, options.udp_ports), flush=True)

    events = selectors.DefaultSelector()
    events.register(listener, selectors.EVENT_READ)
    for udp in held:
        events.register(udp, selectors.EVENT_READ)
    while True:
        for key, _ in events.select():
            if key.fileobj is listener:
                connection, _ = listener.accept()
                serve_link(connection, options.record)
            else:
                key.fileobj.recvfrom(65536)  # an open game's port takes packets and ignores strangers


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)

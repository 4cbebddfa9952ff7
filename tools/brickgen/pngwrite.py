"""A tiny RGBA PNG writer (standard library only) and image helpers for the brick generator."""

import struct
import zlib


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, pixels):
    """pixels: a list of height rows, each a list of width (r, g, b, a) tuples of 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None: deterministic and simple
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def blank(width, height, colour=(0, 0, 0, 0)):
    return [[colour] * width for _ in range(height)]


def downsample(pixels, factor):
    """Averages factor x factor blocks (premultiplied by alpha, so edges stay clean)."""
    height = len(pixels) // factor
    width = len(pixels[0]) // factor
    out = []
    for y in range(height):
        row = []
        for x in range(width):
            r = g = b = a = 0
            for dy in range(factor):
                source = pixels[y * factor + dy]
                for dx in range(factor):
                    pr, pg, pb, pa = source[x * factor + dx]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                n = factor * factor
                row.append((round(r / a), round(g / a), round(b / a), round(a / n)))
        out.append(row)
    return out

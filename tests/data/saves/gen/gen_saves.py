#!/usr/bin/env python3
"""Writes the binary brick save fixtures of tests/data/saves from the format's byte layout.

Independent of the game's own writer (standard library only), so that a writer bug and a reader
bug cannot cancel out. Run from anywhere: python3 tests/data/saves/gen/gen_saves.py
Every file is rewritten; the output is deterministic.
"""
import math
import os
import struct

OUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
VERSION0 = 0x00FB84CE
PLATE = 0.4000000059604645  # the single-precision 0.4 as a double


def u8(v):
    return struct.pack("<B", v)


def u32(v):
    return struct.pack("<I", v)


def i32(v):
    return struct.pack("<i", v)


def u64(v):
    return struct.pack("<Q", v)


def f32(v):
    return struct.pack("<f", v)


def short(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    data = data[:255]
    return u8(len(data)) + data


def info_block(name="", time=0, picture=b""):
    return short(name) + u64(time) + u32(len(picture)) + picture


def centres(x, y, z, w, h, l, angle):
    d = l if angle % 2 else w
    d2 = w if angle % 2 else l
    return (x + d * 0.5, (y + h * 0.5) * PLATE, z + d2 * 0.5)


def light_parts(floats):
    return b"".join(f32(v) for v in floats)


# Light block in part order: colour rgb, brightness, flicker, corona width, cone angle,
# direction xyz, spin, offset xyz, blink speed, blink strength.
LIGHT16 = ([1.0, 0.5, 0.25]     # colour
           + [80.0, 0.0, 0.5, 0.0]  # brightness, flicker, corona width, cone angle
           + [0.0, -1.0, 0.0]      # direction
           + [0.0]                 # spin
           + [0.0, 0.0, 1.0]       # offset
           + [0.0, 1.0])           # blink speed, blink strength


def record(version, colour, centre, size_or_index, angle, material, owner=-1, name="",
           flags=1, extra=0, parts=b"", print_name=None, special=False, v1_tail=b""):
    out = bytes(colour) + b"".join(f32(c) for c in centre)
    if special:
        out += u32(size_or_index)
    else:
        w, h, l = size_or_index
        out += bytes([w, h, l, 0])
    out += u8(angle) + u8(material)
    if version == 0:
        return out
    out += i32(owner) + short(name) + u8(flags)
    if version == 1:
        return out + v1_tail
    if version >= 5:
        out += u8(extra)
    out += parts
    if version >= 4 and print_name is not None:
        out += short(print_name)
    return out


def save(version, groups, type_names=(), brick_count=None, info=None):
    basic, group1, special = groups
    out = u32(VERSION0 + version)
    if version == 6:
        out += info if info is not None else info_block()
    count = brick_count if brick_count is not None else len(basic) + len(group1) + len(special)
    out += u32(count) + u32(len(type_names)) + b"".join(short(n) for n in type_names)
    for group in (basic, group1, special):
        out += u32(len(group)) + b"".join(group)
    return out


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    # One basic brick: colour 200 100 50 255 at (3, 2, -4), 2 wide, 3 high, 4 long, angle 1,
    # material 4, owner 7, named "door", colliding. The writer must reproduce it byte for byte.
    one = record(6, (200, 100, 50, 255), centres(3, 2, -4, 2, 3, 4, 1), (2, 3, 4), 1, 4, owner=7, name="door")
    write("one_brick_v6.qvl", save(6, ([one], [], []), info=info_block("One", 1700000000)))

    # Basic, then a special "2x2 Round" with a light (format 16) and the print "Letters/A".
    lit = record(6, (10, 20, 30, 40), centres(-5, 0, 6, 2, 3, 2, 0), 0, 0, 7, owner=3, name="",
                 flags=1 | 4 | 8, extra=0, parts=light_parts(LIGHT16), print_name="Letters/A", special=True)
    write("mixed_v6.qvl", save(6, ([one], [], [lit]), type_names=["2x2 Round"],
                               info=info_block("Mixed", 1, b"\xff\xd8\xff\xd9")))

    # Each older version: one basic and one special brick.
    for version in range(0, 6):
        material = 7 if version <= 1 else 7  # old 7 reads as 10 in versions 0 and 1
        basic = record(version, (1, 2, 3, 255), centres(0, 0, 0, 1, 3, 2, 0), (1, 3, 2), 0, material,
                       owner=5, name="b%d" % version)
        tail = b""
        special_flags = 0  # not colliding
        parts = b""
        print_name = None
        extra = 0
        if version == 1:
            special_flags = 2 | 4 | 8
            tail = b"\x00" * 8 + b"\x00" * 12 + u8(1) + short("Letters/A")
        elif version == 2:
            special_flags = 4
            parts = light_parts(LIGHT16[:15])
        elif version == 3:
            special_flags = 4
            parts = light_parts(LIGHT16)
        elif version == 4:
            special_flags = 4 | 8
            parts = light_parts(LIGHT16)
            print_name = "Letters/A"
        elif version == 5:
            special_flags = 4 | 8
            extra = 1 | 4  # a vehicle spawn name, and the light casts no shadows
            parts = light_parts(LIGHT16) + short("Jeep")
            print_name = "Letters/A"
        special_material = 235 if version <= 1 else 3
        special = record(version, (4, 5, 6, 255), centres(10, 3, 10, 2, 3, 2, 2), 0, 2, special_material,
                         name="s", flags=special_flags, extra=extra, parts=parts, print_name=print_name,
                         special=True, v1_tail=tail)
        write("version%d.qvl" % version, save(version, ([basic], [], [special]), type_names=["2x2 Round"]))

    # Cut in the middle of the special record's light parts: one basic brick comes through.
    full = save(6, ([one], [], [lit]), type_names=["2x2 Round"])
    write("truncated_v6.qvl", full[:len(full) - 30])

    write("magic_low.qvl", save(0, ([], [], [])).replace(u32(VERSION0), u32(VERSION0 - 1), 1))
    write("magic_high.qvl", u32(VERSION0 + 7) + info_block() + u32(0) * 5)

    # Invalid records: zero width, angle 4, NaN, infinity, 40000.5; then two good ones, one at
    # exactly 40000.
    def basic_at(centre, size=(1, 3, 1), angle=0):
        return record(6, (9, 9, 9, 255), centre, size, angle, 0)
    invalid = [
        basic_at((0.5, 0.6, 0.5), size=(0, 3, 1)),
        basic_at((0.5, 0.6, 0.5), angle=4),
        basic_at((math.nan, 0.6, 0.5)),
        basic_at((0.5, math.inf, 0.5)),
        basic_at((40000.5, 0.6, 0.5)),
        basic_at((40000.0, 0.6, 0.5)),
        basic_at((0.5, 0.6, -40000.0)),
    ]
    write("invalid_records_v6.qvl", save(6, (invalid, [], [])))

    # Missing types: "Nope" is not in the catalogue, index 7 is past the list, "Unused" is
    # listed but never used.
    round_brick = record(6, (1, 1, 1, 255), centres(0, 0, 0, 2, 3, 2, 0), 0, 0, 0, special=True)
    nope_brick = record(6, (1, 1, 1, 255), centres(4, 0, 0, 2, 3, 2, 0), 1, 0, 0, special=True)
    past_brick = record(6, (1, 1, 1, 255), centres(8, 0, 0, 2, 3, 2, 0), 7, 0, 0, special=True)
    write("missing_types_v6.qvl", save(6, ([], [], [round_brick, nope_brick, past_brick]),
                                       type_names=["2x2 Round", "Nope", "Unused"]))

    # A picture length of 262145 fails the header.
    write("picture_too_long_v6.qvl", u32(VERSION0 + 6) + short("") + u64(0) + u32(262145) + b"\xff" * 16)

    # Counts that promise far more than the file holds.
    write("huge_counts_v6.qvl", u32(VERSION0 + 6) + info_block() + u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + short("a"))
    write("huge_group_v6.qvl", u32(VERSION0 + 6) + info_block() + u32(1) + u32(0) + u32(0xFFFFFFFF) + one)

    vehicle_files()
    picture_files()


def testdata_media():
    """The shared test files' media folder: QVL_TESTDATA_DIR, else ../shared/testdata beside the repository."""
    root = os.environ.get("QVL_TESTDATA_DIR") or os.path.join(OUT, "..", "..", "..", "..", "shared", "testdata")
    return os.path.join(root, "media")


def picture_files():
    """Saves carrying the shared test JPEGs as their pictures, whole, cut short, and with a header that
    claims 65535 x 65535 or 2048 x 2048 pixels (more than a save's picture may have, though a lenient
    decoder reads the second quickly), for the saves window's pictures."""
    media = testdata_media()
    with open(os.path.join(media, "photo_baseline_96x64.jpg"), "rb") as f:
        baseline = f.read()
    with open(os.path.join(media, "photo_progressive_gray_80x60.jpg"), "rb") as f:
        progressive = f.read()
    # The baseline frame header: FF C0, length, precision, then height and width (big-endian).
    sof = baseline.find(b"\xff\xc0")
    assert sof > 0 and baseline[sof + 5:sof + 9] == struct.pack(">HH", 64, 96)
    def claiming(side):
        return baseline[:sof + 5] + struct.pack(">HH", side, side) + baseline[sof + 9:]
    brick = record(6, (200, 100, 50, 255), centres(3, 2, -4, 2, 3, 4, 1), (2, 3, 4), 1, 4)
    for name, picture in (("pictured_baseline_v6.qvl", baseline), ("pictured_progressive_v6.qvl", progressive),
                          ("pictured_truncated_v6.qvl", baseline[:200]),
                          ("pictured_huge_v6.qvl", claiming(65535)), ("pictured_large_v6.qvl", claiming(2048))):
        write(name, save(6, ([brick], [], []), info=info_block("Ann", 1700000000, picture)))


def vehicle_files():
    """Vehicle files of the test part types, named as the tests name them in the catalogue."""
    names = ["test steering", "test wheel", "test lacking"]
    steering = record(6, (5, 5, 5, 255), centres(0, 3, 0, 1, 1, 1, 1), 0, 1, 0, special=True)
    body = [record(6, (7, 7, 7, 255), centres(0, 2, z, 4, 1, 1, 0), (4, 1, 1), 0, 0) for z in range(10)]
    wheels = [record(6, (1, 1, 1, 255), centres(x, 0, z, 1, 1, 1, 0), 1, 0, 0, special=True)
              for x in (-1, 4) for z in (0, 8)]
    car = save(6, (body, [], [steering] + wheels), type_names=names)
    write("vehicle_car.qvl", car)
    # Cut inside the last wheel's record.
    write("vehicle_cut.qvl", car[:-3])

    def lacking(x):
        return record(6, (2, 2, 2, 255), centres(x, 10, 0, 1, 1, 1, 0), 2, 0, 0, special=True)
    write("vehicle_three_lacking.qvl",
          save(6, (body, [], [steering] + wheels + [lacking(10), lacking(11), lacking(12)]), type_names=names))
    write("vehicle_all_lacking.qvl", save(6, ([], [], [lacking(0), lacking(1)]), type_names=names))

    # The same car of the shipped part types, as a dedicated server's catalogue names them (sizes
    # from their .blb files: steering wheel 1x1x3, seat 2x2x3, small wheel 2x1x5): a steering wheel
    # at angle 1, a seat behind it, ten body bricks and four wheels turned across the body.
    shipped = ["Steering Wheel", "Seat", "Small Wheel"]
    shipped_steering = record(6, (5, 5, 5, 255), centres(1, 6, 2, 1, 3, 1, 1), 0, 1, 0, special=True)
    shipped_seat = record(6, (6, 6, 6, 255), centres(1, 6, 5, 2, 3, 2, 2), 1, 2, 0, special=True)
    shipped_body = [record(6, (7, 7, 7, 255), centres(0, 5, z, 4, 1, 1, 0), (4, 1, 1), 0, 0) for z in range(10)]
    shipped_wheels = [record(6, (1, 1, 1, 255), centres(x, 0, z, 2, 5, 1, 1), 2, 1, 0, special=True)
                      for x in (-1, 4) for z in (0, 6)]
    write("vehicle_shipped_car.qvl",
          save(6, (shipped_body, [], [shipped_steering, shipped_seat] + shipped_wheels), type_names=shipped))

    # The tick benchmark's car of 200 bricks in the shipped types: a steering wheel, 195 one-stud
    # plates in a 13 x 15 deck and four small wheels at the deck's corners.
    deck = [record(6, (9, 9, 9, 255), centres(i % 13, 5, i // 13, 1, 1, 1, 0), (1, 1, 1), 0, 0) for i in range(195)]
    bench_steering = record(6, (5, 5, 5, 255), centres(6, 6, 2, 1, 3, 1, 1), 0, 1, 0, special=True)
    bench_wheels = [record(6, (1, 1, 1, 255), centres(x, 0, z, 2, 5, 1, 1), 2, 1, 0, special=True)
                    for x in (-1, 13) for z in (0, 13)]
    write("vehicle_bench_200.qvl", save(6, (deck, [], [bench_steering] + bench_wheels), type_names=shipped))

    def plates(count):
        return [record(6, (3, 3, 3, 255), centres(i % 100, i // 100, 0, 1, 1, 1, 0), (1, 1, 1), 0, 0)
                for i in range(count)]
    write("vehicle_10024.qvl", save(6, (plates(10024), [], [])))
    write("vehicle_10025.qvl", save(6, (plates(10025), [], [])))


if __name__ == "__main__":
    main()

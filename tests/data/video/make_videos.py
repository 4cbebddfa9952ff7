#!/usr/bin/env python3
"""Makes the test videos of the video player into a folder, independently of the game's reader.

Raw frames are written as y4m and encoded by libvpx's own `vpxenc` (VP8, VP9 profile 0, VP9
profile 2 at 10 bits, VP9 marked BT.709). vpxenc's WebM output (written by libwebm) is used as it
is; the edge-case files are put together here byte by byte from the Matroska element table, with
coded frames taken from vpxenc's IVF output.

    make_videos.py OUTDIR

Without vpxenc it writes only "MISSING_VPXENC" into OUTDIR, and the tests that need the files skip.
"""
import os
import shutil
import struct
import subprocess
import sys

OUT = sys.argv[1]
VPXENC = shutil.which("vpxenc")

# ---- raw frames --------------------------------------------------------------------------------


def y4m(path, width, height, frames, fps=15, ten_bit=False):
    """frames: list of (Y, U, V) plane sample lists for 4:2:0."""
    colour = "C420p10 XYSCSS=420P10" if ten_bit else "C420jpeg"
    with open(path, "wb") as f:
        f.write(("YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s\n" % (width, height, fps, colour)).encode())
        for planes in frames:
            f.write(b"FRAME\n")
            for plane in planes:
                if ten_bit:
                    f.write(struct.pack("<%dH" % len(plane), *plane))
                else:
                    f.write(bytes(plane))


def solid(width, height, y, u, v):
    cw, ch = (width + 1) // 2, (height + 1) // 2
    return ([y] * (width * height), [u] * (cw * ch), [v] * (cw * ch))


def moving(width, height, index, scale=1):
    """A bright square that moves one step a frame over a gradient, so each frame differs."""
    cw, ch = (width + 1) // 2, (height + 1) // 2
    ys = []
    for r in range(height):
        for c in range(width):
            inside = (c - index * 3) % width < width // 4 and r < height // 2
            ys.append((235 if inside else 16 + (r * 2) % 200) * scale)
    us = [(64 + (c * 4) % 128) * scale for r in range(ch) for c in range(cw)]
    vs = [(192 - (r * 4) % 128) * scale for r in range(ch) for c in range(cw)]
    return (ys, us, vs)


def encode(name, source, codec, extra, ivf=False):
    out = os.path.join(OUT, name + (".ivf" if ivf else ".webm"))
    args = [VPXENC, "--codec=" + codec, "--quiet", "--good", "--cpu-used=8", "--lag-in-frames=0",
            "--auto-alt-ref=0", "--end-usage=q", "--cq-level=4", "-o", out]
    if ivf:
        args.append("--ivf")
    args += extra + [source]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def ivf_frames(path):
    data = open(path, "rb").read()
    assert data[:4] == b"DKIF"
    header = struct.unpack_from("<H", data, 6)[0]
    pos, frames = header, []
    while pos + 12 <= len(data):
        size = struct.unpack_from("<I", data, pos)[0]
        frames.append(data[pos + 12:pos + 12 + size])
        pos += 12 + size
    return frames

# ---- Matroska elements -------------------------------------------------------------------------


def vint(value, length=None):
    if length is None:
        length = 1
        while value >= (1 << (7 * length)) - 1:
            length += 1
    return ((1 << (7 * length)) | value).to_bytes(length, "big")


UNKNOWN = vint((1 << 56) - 1, 8)


def el(element_id, payload=b"", unknown=False):
    id_bytes = element_id.to_bytes((element_id.bit_length() + 7) // 8, "big")
    return id_bytes + (UNKNOWN if unknown else vint(len(payload))) + payload


def uint(element_id, value):
    return el(element_id, value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))


def flt(element_id, value):
    return el(element_id, struct.pack(">d", value))


EBML = el(0x1A45DFA3, uint(0x4286, 1) + uint(0x42F7, 1) + uint(0x42F2, 4) + uint(0x42F3, 8) +
          el(0x4282, b"webm") + uint(0x4287, 2) + uint(0x4285, 2))


def info(scale=1000000, duration=None):
    body = uint(0x2AD7B1, scale)
    if duration is not None:
        body += flt(0x4489, duration)
    return el(0x1549A966, body + el(0x4D80, b"make_videos.py"))


def track(number, codec, kind=1, width=64, height=64, default_duration=None):
    body = uint(0xD7, number) + uint(0x73C5, number + 100) + uint(0x83, kind) + el(0x86, codec)
    if default_duration is not None:
        body += uint(0x23E383, default_duration)
    if kind == 1:
        body += el(0xE0, uint(0xB0, width) + uint(0xBA, height))
    else:
        body += el(0xE1, flt(0xB5, 48000.0) + uint(0x9F, 1))
    return el(0xAE, body)


def block(track_number, time, data, flags=0x80):
    return vint(track_number) + struct.pack(">hB", time, flags) + data


def simple(track_number, time, data, flags=0x80):
    return el(0xA3, block(track_number, time, data, flags))


def cluster(timecode, blocks, unknown=False):
    body = (uint(0xE7, timecode) if timecode is not None else b"") + b"".join(blocks)
    return el(0x1F43B675, body, unknown)


def webm(children, unknown_segment=False):
    return EBML + el(0x18538067, b"".join(children), unknown_segment)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def pad_to(name, source, total):
    """`source` followed by a top-level Void element that brings the file to `total` bytes."""
    data = open(os.path.join(OUT, source), "rb").read()
    rest = total - len(data) - 9  # Void ID and an 8-byte size
    write(name, data + b"\xEC" + vint(rest, 8) + bytes(rest))


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    if not VPXENC:
        write("MISSING_VPXENC", b"vpxenc was not found\n")
        return
    raw = lambda name: os.path.join(OUT, name + ".y4m")

    # Clips straight from vpxenc.
    y4m(raw("red"), 64, 64, [solid(64, 64, 81, 90, 240)] * 15)
    encode("red_vp8", raw("red"), "vp8", ["--limit=15"])
    y4m(raw("pink"), 64, 64, [solid(64, 64, 128, 128, 200)] * 15)
    encode("pink_bt709_vp9", raw("pink"), "vp9", ["--profile=0", "--color-space=bt709"])
    y4m(raw("pattern8"), 64, 64, [moving(64, 64, i) for i in range(15)])
    y4m(raw("pattern10"), 64, 64, [moving(64, 64, i, 4) for i in range(15)], ten_bit=True)
    encode("pattern_vp9", raw("pattern8"), "vp9", ["--profile=0"])
    encode("pattern_vp9_10bit", raw("pattern10"), "vp9",
           ["--profile=2", "--bit-depth=10", "--input-bit-depth=10"])
    y4m(raw("moving60"), 64, 64, [moving(64, 64, i) for i in range(30)], fps=60)
    encode("moving_vp8_60fps", raw("moving60"), "vp8", [])
    moving_frames = ivf_frames(encode("moving_vp8_60fps", raw("moving60"), "vp8", [], ivf=True))
    y4m(raw("wide"), 4112, 16, [solid(4112, 16, 100, 128, 128)] * 2)
    encode("wide_vp8", raw("wide"), "vp8", [])
    wide9 = ivf_frames(encode("wide_vp9", raw("wide"), "vp9", ["--profile=0"], ivf=True))
    small9 = ivf_frames(encode("pattern_vp9", raw("pattern8"), "vp9", ["--profile=0"], ivf=True))
    y4m(raw("hd640"), 640, 360, [moving(640, 360, i) for i in range(15)])
    encode("clip640_vp8", raw("hd640"), "vp8", [])
    encode("clip640_vp9", raw("hd640"), "vp9", ["--profile=0"])
    red = ivf_frames(encode("red_vp8", raw("red"), "vp8", ["--limit=15"], ivf=True))
    for name in os.listdir(OUT):
        if name.endswith(".y4m"):
            os.remove(os.path.join(OUT, name))

    vp8 = lambda number=1, **kw: track(number, b"V_VP8", **kw)
    ms = 1000000  # nanoseconds in a millisecond tick
    # Failures: EBML header alone; audio only; a codec that is not VP8 or VP9; no blocks; garbage.
    write("ebml_only.webm", EBML)
    write("audio_only.webm", webm([info(), el(0x1654AE6B, track(1, b"A_OPUS", kind=2)),
                                   cluster(0, [simple(1, 0, b"\xfc\xff\xfe")])]))
    write("codec_vp80.webm", webm([info(), el(0x1654AE6B, track(1, b"V_VP80")),
                                   cluster(0, [simple(1, 0, red[0])])]))
    write("codec_long.webm", webm([info(), el(0x1654AE6B, track(1, b"V_VP9" + b"X" * 5000)),
                                   cluster(0, [simple(1, 0, red[0])])]))
    write("codec_vp8_nul.webm", webm([info(), el(0x1654AE6B, track(1, b"V_VP8\0\0\0")),
                                      cluster(0, [simple(1, 0, red[0])])]))
    write("no_blocks.webm", webm([info(), el(0x1654AE6B, vp8()), cluster(0, [])]))
    write("garbage_first.webm", webm([info(), el(0x1654AE6B, vp8()),
                                      cluster(0, [simple(1, 0, bytes(range(7, 250, 3)))])]))
    # A VP8 keyframe header whose size reads (64 x 64) but whose first partition of 1,000 bytes
    # is cut off after the header: the decoder starts, then refuses the frame.
    cut_keyframe = (((1000 << 5) | 0x10).to_bytes(3, "little") + b"\x9d\x01\x2a" +
                    struct.pack("<HH", 64, 64))
    write("truncated_first.webm", webm([info(), el(0x1654AE6B, vp8()),
                                        cluster(0, [simple(1, 0, cut_keyframe), simple(1, 66, red[1])])]))
    # Laced blocks (Xiph lacing flag) between plain ones.
    write("laced.webm", webm([info(), el(0x1654AE6B, vp8()),
                              cluster(0, [simple(1, 0, red[0]), simple(1, 66, b"\x01" + red[1], 0x02),
                                          simple(1, 133, red[2]), simple(1, 200, b"\x00" + red[3], 0x06)])]))
    # The first video track is numbered 0: track 2 is the one played; blocks of track 0 ignored.
    write("track_zero_first.webm", webm([info(), el(0x1654AE6B, vp8(0, width=32) + vp8(2) + vp8(3, width=16)),
                                         cluster(0, [simple(0, 0, b"\x00\x01"), simple(2, 0, red[0]),
                                                     simple(3, 5, red[1]), simple(2, 66, red[1])])]))
    # Every cluster of unknown size, the segment too.
    write("unknown_clusters.webm", webm([info(), el(0x1654AE6B, vp8()),
                                         cluster(0, [simple(1, 0, red[0]), simple(1, 66, red[1])], True),
                                         cluster(133, [simple(1, 0, red[2])], True),
                                         cluster(200, [simple(1, 0, red[3]), simple(1, 66, red[4])], True)],
                                        unknown_segment=True))
    # The second cluster has no Timecode: its blocks keep the first cluster's time (500 ticks).
    write("no_timecode.webm", webm([info(), el(0x1654AE6B, vp8()),
                                    cluster(500, [simple(1, 0, red[0])]), cluster(None, [simple(1, 100, red[1])]),
                                    cluster(1000, [simple(1, 0, red[2])])]))
    # Block times go backwards (also inside a BlockGroup).
    write("backwards.webm", webm([info(), el(0x1654AE6B, vp8()),
                                  cluster(0, [simple(1, 0, red[0]), simple(1, 300, red[3]),
                                              el(0xA0, el(0xA1, block(1, 100, red[1])) + uint(0x9B, 10)),
                                              simple(1, 200, red[2])])]))
    # No DefaultDuration, no Duration: two frames at 0 and 1 s; a single frame.
    write("two_frames_no_duration.webm", webm([info(), el(0x1654AE6B, vp8()),
                                               cluster(0, [simple(1, 0, red[0])]), cluster(1000, [simple(1, 0, red[1])])]))
    write("single_frame.webm", webm([info(), el(0x1654AE6B, vp8()), cluster(0, [simple(1, 0, red[0])])]))
    # A Duration (500 ms) shorter than the last frame (at 900 ms), DefaultDuration 100 ms.
    write("short_duration.webm", webm([info(duration=500.0), el(0x1654AE6B, vp8(default_duration=100 * ms)),
                                       cluster(0, [simple(1, 0, red[0]), simple(1, 450, red[1]),
                                                   simple(1, 900, red[2])])]))
    # Tiny loops: one frame with a Duration of 1e-30 ticks; Durations of 1 ns and 1e-300 s.
    write("loop_1e-30_ticks.webm", webm([info(duration=1e-30), el(0x1654AE6B, vp8()),
                                         cluster(0, [simple(1, 0, red[0])])]))
    write("loop_1e-9_s.webm", webm([info(scale=1, duration=1.0), el(0x1654AE6B, vp8()),
                                    cluster(0, [simple(1, 0, red[0])])]))
    write("loop_1e-300_s.webm", webm([info(scale=1, duration=1e-291), el(0x1654AE6B, vp8()),
                                      cluster(0, [simple(1, 0, red[0])])]))
    # 30 frames at 60 fps in 10 clusters, for the wrap that needs more than six decodes.
    clusters = [cluster(c * 50, [simple(1, int(round(i * 1000 / 60)) - c * 50, moving_frames[i])
                                 for i in range(c * 3, c * 3 + 3)]) for c in range(10)]
    write("moving_60fps_crafted.webm", webm([info(duration=500.0), el(0x1654AE6B, vp8(default_duration=16666667))]
                                            + clusters))
    # VP9 whose stream switches at a keyframe from 64 x 64 to 4112 x 16.
    vp9 = track(1, b"V_VP9")
    write("vp9_grows.webm", webm([info(), el(0x1654AE6B, vp9),
                                  cluster(0, [simple(1, i * 66, small9[i]) for i in range(5)] +
                                          [simple(1, 330 + i * 66, wide9[i]) for i in range(2)])]))
    # A size field of 2^56 - 2 in the last bytes, inside a Segment of unknown size so that the
    # walk meets it: a Cluster, a SimpleBlock in a streamed Cluster, an Info after the frames.
    huge = vint((1 << 56) - 2, 8)
    base = webm([info(), el(0x1654AE6B, vp8()), cluster(0, [simple(1, 0, red[0])])], unknown_segment=True)
    write("huge_size_at_end.webm", base + b"\x1F\x43\xB6\x75" + huge)
    streamed = webm([info(), el(0x1654AE6B, vp8()), cluster(0, [simple(1, 0, red[0])], True)], unknown_segment=True)
    write("huge_block_at_end.webm", streamed + b"\xA3" + huge)
    write("huge_info_at_end.webm", base + b"\x15\x49\xA9\x66" + huge)
    # Sizes: exactly 32 MiB opens; one byte more and an empty file do not; a 64 x 64 print whose
    # bytes, frame table (15 frames of 24 bytes) and frame charge (65,536) make 32 MiB.
    write("empty.webm", b"")
    pad_to("exact_32mib.webm", "red_vp8.webm", 33554432)
    pad_to("over_32mib.webm", "red_vp8.webm", 33554433)
    pad_to("budget_64x64.webm", "red_vp8.webm", 33554432 - 64 * 64 * 16 - 15 * 24)
    # A keyframe and empty blocks, six bytes each: 2^18 frames in all open, one more does not.
    for name, count in (("frames_at_cap.webm", 1 << 18), ("frames_over_cap.webm", (1 << 18) + 1)):
        write(name, webm([info(), el(0x1654AE6B, vp8()),
                          cluster(0, [simple(1, 0, red[0])] + [simple(1, 0, b"")] * (count - 1))]))
    # For the reading benchmark: 2,000 clusters of four 4 KB blocks each (the first block a real
    # keyframe), padded to 32 MiB.
    filler = lambda i: (red[i % len(red)] + bytes(4096))[:4096]
    many = [cluster(c * 133, [simple(1, b * 33, filler(c * 4 + b)) for b in range(4)]) for c in range(2000)]
    write("clusters_2000.webm", webm([info(duration=2000 * 133.0), el(0x1654AE6B, vp8())] + many))
    pad_to("clusters_2000_32mib.webm", "clusters_2000.webm", 33554432)
    os.remove(os.path.join(OUT, "clusters_2000.webm"))


main()

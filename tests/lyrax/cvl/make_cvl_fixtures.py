#!/usr/bin/python3
"""Writes the CVL firmware file fixtures of tst_lyrax_cvl with Python's struct, and expected.json with what each
file holds as this script laid it out (the test compares the reader's view with it). Run again after a change:
    python3 tests/lyrax/cvl/make_cvl_fixtures.py
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(stype, board, size, high=0, byte2=0, field3=0, reserved=b"\0\0\0\0"):
    return struct.pack("<BBB", (high << 4) | stype, board, byte2) + struct.pack(">I", field3) + \
        struct.pack("<I", size) + reserved


def header(records, version=b"\x01\x02\x03\x04", product=b"PRODUCT-ID-16BYT", byte0=0x5A, byte21=0x21,
           burn_mode=2, count=None, filler=0x00):
    h = struct.pack("<B4s16sBBI", byte0, version, product, byte21, burn_mode,
                    len(records) if count is None else count)
    h += b"".join(records)
    assert len(h) <= 256
    return h + bytes([filler]) * (256 - len(h))


def image(i, size):
    return bytes((i * 37 + k * 11) & 0xFF for k in range(size))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


expected = {}


def whole(name, sections, **kw):
    recs = [record(*s[:3], **(s[3] if len(s) > 3 else {})) for s in sections]
    body = b"".join(image(i, s[2]) for i, s in enumerate(sections))
    data = header(recs, **kw) + body
    write(name, data)
    offsets, at = [], 256
    for s in sections:
        offsets.append(at)
        at += s[2]
    expected[name] = {
        "parse": 0, "count": len(sections),
        "byte0": data[0], "version": data[1:5].hex(), "productId": data[5:21].hex(), "byte21": data[21],
        "burnMode": data[22],
        "sections": [{"type": s[0], "board": s[1], "size": s[2],
                      "high": s[3].get("high", 0) if len(s) > 3 else 0,
                      "field3": s[3].get("field3", 0) if len(s) > 3 else 0,
                      "offset": offsets[i], "firstBytes": image(i, min(s[2], 8)).hex()}
                     for i, s in enumerate(sections)],
        "end": at, "fileSize": len(data)}


# Four sections: MAC, application and configuration for board 3, and a type-2 section that is passed over; the
# filler is not zero.
whole("count4.cvl", [(0, 3, 300, {"high": 0xA, "field3": 0x11223344}), (1, 3, 256), (2, 7, 5), (4, 3, 77)],
      filler=0xEE)
# The largest header: fourteen records end at byte 236, nineteen filler bytes follow.
whole("count14.cvl", [(i % 5, 1 + i % 3, 3 + i) for i in range(14)], burn_mode=0, filler=0x5C)

# Counts just outside what a file may hold (the records are there all the same).
for count in (3, 15):
    recs = [record(1, 1, 0) for _ in range(min(count, 14))]
    write("count%d.cvl" % count, header(recs, count=count))
    expected["count%d.cvl" % count] = {"parse": 1}

# A count near 2^32 (little-endian, so a byte order mistake reads it as 4).
write("count_huge.cvl", header([record(1, 1, 0)] * 4, count=0x04000000))
expected["count_huge.cvl"] = {"parse": 1}

# The third record has a non-zero reserved byte: refused, but the whole header block is still consumed.
recs = [record(0, 3, 10), record(1, 3, 10), record(4, 3, 10, reserved=b"\0\0\x01\0"), record(1, 3, 10)]
write("reserved.cvl", header(recs) + bytes(40))
expected["reserved.cvl"] = {"parse": 1, "consumed": 256, "decoded": 3}

# Truncated: before the fixed fields end, inside the records, inside the filler.
full = header([record(1, 1, 0)] * 14)
write("cut_fixed.cvl", full[:20])
write("cut_records.cvl", full[:100])
write("cut_filler.cvl", full[:255])
for name in ("cut_fixed.cvl", "cut_records.cvl", "cut_filler.cvl"):
    expected[name] = {"parse": 1}

# Sizes whose sum does not fit 32 bits: the header parses (it says nothing wrong); the offsets need 64 bits, and
# only the section of exactly 0xFFFB * 256 bytes may be burned.
sizes = [0xFFFFFFFF, 0xFFFB * 256, 0xFFFB * 256 + 1, 0x80000000] + [0xFFFFFFFF] * 10
write("huge_sizes.cvl", header([record(1, 3, s) for s in sizes]))
offsets, at = [], 256
for s in sizes:
    offsets.append(at)
    at += s
expected["huge_sizes.cvl"] = {"parse": 0, "count": 14, "sizes": sizes, "offsets": offsets, "end": at,
                              "fits": [s <= 0xFFFB * 256 for s in sizes]}

with open(os.path.join(HERE, "expected.json"), "w") as f:
    json.dump(expected, f, indent=1, sort_keys=True)
    f.write("\n")

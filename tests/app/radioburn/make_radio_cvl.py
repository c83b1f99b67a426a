#!/usr/bin/python3
"""Lays out a combined radio firmware file (CVL) with Python's struct for the radio burn suite, and prints as JSON
where this script put each section, so that the suite can compare what the simulated radio's flash holds with the
file's own bytes without asking the program where they are.

    make_radio_cvl.py OUT.cvl BOARD CONFIG.xml [MAC_SIZE APP_SIZE]

Sections in file order: a MAC image for another board (passed over), the MAC image, a type-2 section (passed over),
the application image and the configuration document (CONFIG.xml as it is), all but the first for BOARD.
"""
import json
import struct
import sys

out, board, config = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mac_size = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
app_size = int(sys.argv[5]) if len(sys.argv) > 5 else 5000
other = 1 if board == 2 else 2

with open(config, "rb") as f:
    document = f.read()


def image(seed, size):
    # Never a run of 0xFF that could pass for erased flash, so a section written short shows.
    return bytes(((seed * 29 + k * 13 + (k >> 8)) % 251) for k in range(size))


sections = [
    (0, other, image(1, 700)),
    (0, board, image(2, mac_size)),
    (2, board, image(3, 77)),
    (1, board, image(4, app_size)),
    (4, board, document),
]

version = bytes([7, 9, 0, 3])
product = b"VORN-RADIO-TEST1"
burn_mode = 3
header = struct.pack("<B4s16sBBI", 0x11, version, product, 0x22, burn_mode, len(sections))
for stype, sboard, data in sections:
    header += struct.pack("<BBB", stype, sboard, 0) + struct.pack(">I", 0) + struct.pack("<I", len(data)) + bytes(4)
header += bytes(256 - len(header))

body = b""
placed = []
offset = 256
for stype, sboard, data in sections:
    placed.append({"type": stype, "board": sboard, "offset": offset, "size": len(data)})
    offset += len(data)
    body += data

with open(out, "wb") as f:
    f.write(header + body)

json.dump({"size": offset, "version": version.hex(), "productId": product.hex(), "burnMode": burn_mode,
           "sections": placed}, sys.stdout)

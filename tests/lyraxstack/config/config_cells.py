#!/usr/bin/python3
"""Prints what a radio configuration document asks of the radio, as Python's ElementTree reads it: one line
"cell:ID:HEX" per AppCell (its data values separated by single blanks, hexadecimal with 0x or decimal, each value's
low byte), then "boot:HEX", the eight boot parameter bytes (the Version's four numbers, then the Signature's bytes,
zero-filled)."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
lines = []
for cell in root.iter("AppCell"):
    values = [int(v, 0) & 0xFF for v in cell.find("data").text.split(" ")]
    lines.append("cell:%d:%s" % (int(cell.find("id").text), bytes(values).hex()))
version = [int(n) & 0xFF for n in root.find("Version").text.split(".")]
signature = [int(v, 16) & 0xFF for v in root.find("Signature").text.split(":")]
lines.append("boot:" + bytes(version + signature + [0] * (4 - len(signature))).hex())
sys.stdout.write("\n".join(lines) + "\n")

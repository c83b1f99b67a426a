#!/usr/bin/env python3
"""Builds firmware package fixtures for the package reader's tests, independently of the program's own code.

Usage: make_package.py OPENSSL RECIPES.json OUTDIR

RECIPES.json is a list of fixtures; each is an object with:
  file            output file name inside OUTDIR
  entries         list of {"name_hex", "attribute",
                           "data": {"hex": ...} | {"pattern": seed, "size": n} | {"random": seed, "size": n}
                                   | {"noise": seed, "size": n} | {"fill": byte, "size": n}}
  body_hex        the plain entry list given byte for byte (replaces "entries")
  bad_checksum    indices of entries whose stored checksum is off by one
  length_value    {"index": i, "value": n}: the stored data length of entry i (the data written stays as given)
  trailing_hex    bytes appended to the plain entry list
  compress        zlib-compress the entry list (Python's zlib)
  zlib_trailing_hex  bytes appended after the zlib stream
  zlib_trailing_size that many more bytes (a counting pattern) appended after the zlib stream
  zlib_cut        drop that many bytes from the end of the zlib stream (before any trailing bytes)
  corrupt_zlib    damage the deflate data inside the zlib stream
  encrypt         encrypt with `openssl enc -aes-256-cbc -md sha1 -nosalt -pass pass:<passphrase>`
  passphrase      the passphrase for encrypt
  bad_padding     pad the last block with bytes ending in 17 (never valid) and encrypt without padding
  truncate        drop that many bytes from the end of the cipher text
  magic, enc_flag, comp_flag   header bytes (default "MVFP" and the flags that match encrypt and compress)
"""
import functools
import itertools
import json
import os
import random
import subprocess
import sys
import zlib


def pattern(size, seed):
    return bytes(((i * 7 + seed * 31 + (i >> 8)) & 0xFF) for i in range(size))


@functools.lru_cache(maxsize=None)
def noise(size, seed):
    """Bytes deflate cannot shrink, reproducible without Python's generator: the byte above bit 16 of a 31-bit
    linear congruential generator (multiplier 1103515245, increment 12345) started at seed."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def entry_checksum(covered):
    # a is the sum of the bytes, b the sum of the running values of a; both taken modulo 65536 at the end.
    a = sum(covered) % 65536
    b = sum(itertools.accumulate(covered)) % 65536
    return (b << 16) | a


def entry_bytes(entry, index, recipe):
    name = bytes.fromhex(entry.get("name_hex", ""))
    data_recipe = entry.get("data", {})
    if "hex" in data_recipe:
        data = bytes.fromhex(data_recipe["hex"])
    elif "random" in data_recipe:
        data = random.Random(data_recipe["random"]).randbytes(data_recipe["size"])
    elif "noise" in data_recipe:
        data = noise(data_recipe["size"], data_recipe["noise"])
    elif "fill" in data_recipe:
        data = bytes([data_recipe["fill"]]) * data_recipe["size"]
    elif "pattern" in data_recipe:
        data = pattern(data_recipe["size"], data_recipe["pattern"])
    else:
        data = b""
    length = len(data)
    override = recipe.get("length_value")
    if override and override["index"] == index:
        length = override["value"]
    covered = (length.to_bytes(4, "little") + entry.get("attribute", 0).to_bytes(2, "little")
               + bytes([len(name)]) + name + data)
    check = entry_checksum(covered)
    if index in recipe.get("bad_checksum", []):
        check = (check + 1) & 0xFFFFFFFF
    return covered + check.to_bytes(4, "little")


def encrypt(openssl, passphrase, plain, no_pad):
    command = [openssl, "enc", "-e", "-aes-256-cbc", "-md", "sha1", "-nosalt", "-pass", "pass:" + passphrase]
    if no_pad:
        command.append("-nopad")
    result = subprocess.run(command, input=plain, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("openssl failed: " + result.stderr.decode(errors="replace"))
    return result.stdout


def build(openssl, recipe):
    if "body_hex" in recipe:
        body = bytes.fromhex(recipe["body_hex"])
    else:
        body = b"".join(entry_bytes(e, i, recipe) for i, e in enumerate(recipe.get("entries", [])))
    body += bytes.fromhex(recipe.get("trailing_hex", ""))

    payload = body
    if recipe.get("compress"):
        payload = zlib.compress(body, 6)
        if recipe.get("corrupt_zlib"):
            damaged = bytearray(payload)
            middle = len(damaged) // 2
            for i in range(max(2, middle - 2), min(len(damaged) - 4, middle + 2)):
                damaged[i] ^= 0x5A
            payload = bytes(damaged)
        cut = recipe.get("zlib_cut", 0)
        if cut:
            payload = payload[:-cut]
        payload += bytes.fromhex(recipe.get("zlib_trailing_hex", ""))
        payload += bytes(i & 0xFF for i in range(recipe.get("zlib_trailing_size", 0)))

    if recipe.get("encrypt"):
        if recipe.get("bad_padding"):
            fill = 16 - len(payload) % 16
            payload = payload + bytes(fill - 1) + bytes([17])
            payload = encrypt(openssl, recipe["passphrase"], payload, True)
        else:
            payload = encrypt(openssl, recipe["passphrase"], payload, False)
        cut = recipe.get("truncate", 0)
        if cut:
            payload = payload[:-cut]

    magic = recipe.get("magic", "MVFP").encode("latin-1")
    enc_flag = recipe.get("enc_flag", 1 if recipe.get("encrypt") else 0)
    comp_flag = recipe.get("comp_flag", 1 if recipe.get("compress") else 0)
    return magic + bytes([enc_flag, comp_flag]) + payload


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    openssl, recipes_path, out_dir = sys.argv[1:]
    with open(recipes_path, "r", encoding="utf-8") as f:
        fixtures = json.load(f)
    for recipe in fixtures:
        with open(os.path.join(out_dir, recipe["file"]), "wb") as f:
            f.write(build(openssl, recipe))


if __name__ == "__main__":
    main()

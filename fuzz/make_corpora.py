#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is built here from the formats as the unit, the package files and the update server define them
(Python's struct and zlib, and the openssl command line for the encrypted package), never by the program's own
writers, so the fuzzer starts from valid inputs that the program has not shaped. Run it again after changing a
target's input layout: python3 fuzz/make_corpora.py
"""
import json
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def byte_sum(data):
    return sum(data) & 0xFFFFFFFF


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def frame(command, payload=b""):
    """A controller frame: 12 34, command, big-endian length, payload, 00 00."""
    return bytes([0x12, 0x34, command]) + struct.pack(">H", len(payload)) + payload + b"\0\0"


# --- LUT flash file system -------------------------------------------------------------------------------------

def fs_header(base, end):
    h = bytearray(b"\xff" * 256)
    h[0] = 0xAA
    h[1] = 0x01
    h[2:4] = struct.pack(">H", (end - 0x10000) >> 16)
    h[4:6] = struct.pack(">H", base >> 16)
    h[6:8] = struct.pack(">H", (end >> 16) - (base >> 16))
    h[252:256] = be32(byte_sum(h[:252]))
    return bytes(h)


def lut_entry(type_, offset, data, name, lut_size=17, hw_size=17, slot=0):
    meta = bytearray(46)
    n = name.encode()[:16]
    meta[: len(n)] = n
    meta[16] = lut_size
    meta[17] = hw_size
    meta[18] = slot
    meta[19:] = b"\xff" * 27
    e = bytes([0xA5, type_]) + be32(offset) + be32(len(data)) + be32(byte_sum(data)) + bytes(meta)
    return e + be32(byte_sum(e))


def preset_entry(name, index, khz):
    meta = bytearray(46)
    n = name.encode("latin-1")[:16]
    meta[: len(n)] = n
    meta[16] = index
    meta[17:21] = be32(khz)
    meta[21:] = b"\xff" * 25
    e = bytes([0xA5, 2]) + be32(0) + be32(0) + be32(0) + bytes(meta)
    return e + be32(byte_sum(e))


def lut_bytes(n, seed):
    return bytes((i * 7 + seed * 31 + (i >> 8)) & 0xFF for i in range(n))


def fs_image(spec):
    """spec: list of ('lut', type, size, name) or ('preset', name, index, khz). Returns the directory and the data
    laid out as on flash: each LUT's data at the next 256-byte page, padded with 0xFF."""
    directory = b""
    pages = b""
    packed = b""
    for i, item in enumerate(spec):
        if item[0] == "lut":
            _, type_, size, name = item
            data = lut_bytes(size, i)
            directory += lut_entry(type_, len(pages), data, name, slot=i)
            packed += data
            pad = (-size) % 256
            pages += data + b"\xff" * pad
        else:
            _, name, index, khz = item
            directory += preset_entry(name, index, khz)
    return directory, pages, packed


IMAGES = {
    "empty": [],
    "one3d": [("lut", 1, 600, "Warm")],
    "one1d": [("lut", 3, 300, "Log to 709")],
    "mixed": [("lut", 1, 512, "A"), ("preset", "Ch 5", 5, 5180000), ("lut", 3, 100, "B")],
    "presets": [("preset", "Stage", 1, 5745000), ("preset", "Ext", 2, 5825000)],
    "three": [("lut", 1, 256, "One"), ("lut", 1, 257, "Two"), ("lut", 3, 1, "Three")],
}

# (flags kind, model description, flash size, default base, block)
KINDS = [(0, 0x2000000, 0x1000000), (1, 0x1000000, 0x320000), (2, 0x800000, 0x320000), (3, 0x800000, 0x320000)]


def flash_read_seeds():
    for kind, size, default_base in KINDS:
        for name, spec in IMAGES.items():
            directory, pages, _ = fs_image(spec)
            base = default_base
            head = bytes([kind, 0, len(directory) // 64, 17, 1]) + bytes(8)  # base byte 0: the unit's default
            write("fuzz_flash_read", f"k{kind}_{name}", head + fs_header(base, size) + directory + pages)
        # The same image at another base inside the data area, and a blank flash.
        directory, pages, _ = fs_image(IMAGES["mixed"])
        base = 0x400000
        head = bytes([kind, base >> 16, len(directory) // 64, 33, 3]) + bytes(8)
        write("fuzz_flash_read", f"k{kind}_base40", head + fs_header(base, size) + directory + pages)
        write("fuzz_flash_read", f"k{kind}_blank", bytes([kind, 0, 0, 17, 1]) + bytes(8) + b"\xff" * 256)
    # An entry-tier unit on 2.26.1 whose file system is still in the 8 MiB layout: it is moved.
    directory, pages, _ = fs_image(IMAGES["mixed"])
    head = bytes([1 | 0x20, 0x32, len(directory) // 64, 17, 1]) + bytes(8)
    write("fuzz_flash_read", "k1_move", head + fs_header(0x320000, 0x800000) + directory + pages)
    # Block faults: silence, a short and a long block on some reads; a 1D upload.
    directory, pages, _ = fs_image(IMAGES["one3d"])
    head = bytes([0x40 | 0x80, 0, len(directory) // 64, 17, 1]) + bytes([0, 1, 0, 2, 0, 3, 0, 0])
    write("fuzz_flash_read", "k0_faults", head + fs_header(0x1000000, 0x2000000) + directory + pages)


def lutfilesystem_seeds():
    for name, spec in IMAGES.items():
        for base, end in ((0x320000, 0x800000), (0x1000000, 0x2000000), (0x320000, 0x1000000)):
            directory, _, packed = fs_image(spec)
            head = bytes([1]) + struct.pack(">H", len(directory)) + be32(base) + be32(end)
            write("fuzz_lutfilesystem", f"{name}_{end >> 20}m", head + fs_header(base, end) + directory + packed)
        # Without a header: the image's own end bounds the data.
        directory, _, packed = fs_image(spec)
        head = bytes([0]) + struct.pack(">H", len(directory)) + be32(0x320000) + be32(0x800000)
        write("fuzz_lutfilesystem", f"{name}_nohdr", head + directory + packed)
    # A preset before a LUT (reordered on parse) and a full directory of 16 small LUTs.
    spec = [("preset", "P", 1, 5180000), ("lut", 1, 64, "L")]
    directory, _, packed = fs_image(spec)
    head = bytes([1]) + struct.pack(">H", len(directory)) + be32(0x320000) + be32(0x800000)
    write("fuzz_lutfilesystem", "reordered", head + fs_header(0x320000, 0x800000) + directory + packed)
    spec = [("lut", 1 + 2 * (i % 2), 16 + i, f"L{i}") for i in range(16)]
    directory, _, packed = fs_image(spec)
    head = bytes([1]) + struct.pack(">H", len(directory)) + be32(0x320000) + be32(0x800000)
    write("fuzz_lutfilesystem", "full16", head + fs_header(0x320000, 0x800000) + directory + packed)


# --- Controller replies ---------------------------------------------------------------------------------------

def reads(*chunks, took=1):
    out = b""
    for c in chunks:
        if c is None:
            out += bytes([0xFF, took])
        else:
            out += bytes([len(c), took]) + c
    return out


def wrgb_reply_seeds():
    replies = {
        2: struct.pack("<I", 230212345) + bytes([3]) + bytes(11),
        3: bytes([1, 2]),
        16: bytes([2, 40, 0]),
        32: bytes([2, 2, 0, 1, 2, 3, 4]),
        40: bytes([17]),
        77: struct.pack("<H", 0x0203),
        0: b"",
        114: bytes(range(128)),
    }
    for fw in range(4):
        for command, payload in replies.items():
            cap = (len(payload) + 10 + 4) // 5
            f = frame(command, payload)
            write("fuzz_wrgb_reply", f"fw{fw}_c{command}", bytes([fw, cap, command]) + reads(f))
            # Split over two reads, after unrelated bytes and another command's frame.
            half = len(f) // 2
            write("fuzz_wrgb_reply", f"fw{fw}_c{command}_split",
                  bytes([fw, cap, command]) + reads(b"\x00\x12", frame(command ^ 1, b"\x01"), f[:half], f[half:]))
        write("fuzz_wrgb_reply", f"fw{fw}_nobuf", bytes([fw | 4, 0, 20]) + reads(frame(20)))
        write("fuzz_wrgb_reply", f"fw{fw}_fail", bytes([fw, 4, 16]) + reads(None, frame(16, b"\x02\x28")))
        write("fuzz_wrgb_reply", f"fw{fw}_badtrailer",
              bytes([fw, 4, 16]) + reads(frame(16, b"\x02\x28")[:-1] + b"\x01", frame(16, b"\x02\x28\x00")))


# --- Firmware packages ----------------------------------------------------------------------------------------

def checksum(data):
    a = b = 0
    for x in data:
        a = (a + x) & 0xFFFF
        b = (b + a) & 0xFFFF
    return (b << 16) | a


def entry(name, data, attribute=0):
    n = name.encode("latin-1")
    body = struct.pack("<IHB", len(data), attribute, len(n)) + n + data
    return body + struct.pack("<I", checksum(body))


def encrypt(data, passphrase):
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-md", "sha1", "-nosalt", "-pass", "pass:" + passphrase],
                          input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def package_seeds():
    info = json.dumps({"packagetype": "upgrade", "packageversion": "1.2", "2302": {"A": {
        "xmega": {"version": "2.40.0", "filename": "x.bin"}}}}).encode()
    lists = {
        "one": entry("x", b"abc"),
        "three": entry("packageinfo.json", info) + entry("x.bin", bytes(range(200))) + entry("", b""),
        "latin1": entry("caf\xe9.bin", b"\xff" * 40, attribute=0x1234),
    }
    for name, payload in lists.items():
        write("fuzz_package", f"plain_{name}", b"\x01" + b"MVFP\0\0" + payload)
        write("fuzz_package", f"zlib_{name}", b"\x01" + b"MVFP\0\1" + zlib.compress(payload))
        write("fuzz_package", f"crypt_{name}", b"\x01" + b"MVFP\1\1" + encrypt(zlib.compress(payload), "fuzz"))
        write("fuzz_package", f"stream_{name}", b"\x02" + zlib.compress(payload))
        write("fuzz_package", f"entries_{name}", b"\x04" + payload)
        write("fuzz_package", f"cipher_{name}", b"\x08" + encrypt(payload, "fuzz"))


# --- Package index and update index ---------------------------------------------------------------------------

def packageinfo_seeds():
    comp = lambda v, f: {"version": v, "filename": f}
    docs = {
        "basic": {"packagetype": "upgrade", "packageversion": "3.1.0", "packagedescription": "Fixes",
                  "2302": {"A": {"xmega": comp("2.40.0", "x.bin"), "fpga": comp("2.3.0", "f.bin")}}},
        "lists": {"packagetype": "Upgrade", "packageversion": "2.0",
                  "2101,2102": {"A-C": {"xmega": comp("2.26.1", "x.bin"), "corvelapp": comp("1.0", "a"),
                                        "corvelmac": comp("1.1", "missing")},
                                "D": {"ble": comp("3", "x.bin")}},
                  " 942 , 720,junk,": {"@": {"fx3": comp("1.2.3", "a"), "corveldual": comp("4", "a"),
                                             "corvelstorage": comp("5", "a"),
                                             "corvelappupgradestorage": comp("6", "x.bin")}}},
        "all": {"packagetype": "upgrade", "2212": {"a-z": {k: comp(str(i), "x.bin") for i, k in enumerate(
            ["xmega", "fpga", "fx3", "corvelapp", "corvelmac", "corveldual", "corvelstorage",
             "corvelappupgradestorage", "ble"])}}},
        "odd": {"packagetype": "upgrade", "2302": None, "2212": [], "942": {"A": {"xmega": {"version": 3}}},
                "725": {"C": "x"}},
        "refused": {"packagetype": "download", "2302": {"A": {"xmega": comp("1", "x.bin")}}},
        "update": {"vorn": {"latest": "1.4.2", "url": "https://example.invalid/vorn.pkg"},
                   "vorn4k": {"latest": "2.0", "url": "https://example.invalid/4k"},
                   "firmware": {"latest": "3", "url": "u"}, "qsguide": {"url": "q"},
                   "vorn-manager-win": {"latest": "1.0.5", "url": "w"},
                   "vorn-manager-osx": {"latest": "1.0.5", "url": "m"}},
    }
    for name, doc in docs.items():
        text = json.dumps(doc, indent=1).encode()
        for rev, model in ((1, 2302), (2, 2101), (0, 942), (3, 725), (26, 2212), (27, 2302)):
            write("fuzz_packageinfo", f"{name}_{model}_{rev}", bytes([rev]) + struct.pack("<H", model) + text)
    # A repeated key, which Qt reads as the last one.
    text = b'{"packagetype":"upgrade","2302":{"A":{"xmega":{"version":"1","filename":"a"}}},' \
           b'"2302":{"B":{"xmega":{"version":"2","filename":"x.bin"}}}}'
    write("fuzz_packageinfo", "repeated", bytes([2]) + struct.pack("<H", 2302) + text)


# --- Scripted unit (FuzzScriptedUsb in FuzzSeams.h): one item per request ---------------------------------------

def item(payload, kind=0):
    """A reply frame of the request's command (kind 0), another command's frame (4), raw bytes (5)."""
    return bytes([kind, len(payload)]) + payload


SILENT = bytes([6])
BROKEN = bytes([7])


def split_item(payload, cut):
    return bytes([8, len(payload)]) + payload + bytes([cut])


def identity(model, serial_tail=12345, revision=1):
    return struct.pack("<I", model * 100000 + serial_tail) + bytes([revision]) + bytes(11)


def controller_reads_seeds():
    for fw in range(4):
        for m, model in enumerate([2302, 2212, 942, 725, 720, 768, 1996]):
            direct = (item(identity(model)) + item(bytes([1, 0])) + item(bytes([2, 40, 1])) +
                      item(bytes([2, 3, 0, 0, 0, 0, 1])) + item(bytes([1, 2, 3, 4, 5, 6, 7])) + item(bytes([3, 1])) +
                      item(bytes([1])) + item(bytes([0])) + item(bytes(range(20))) +
                      item(bytes([0, 0, 0, 0, 0, 0, 1, 0, 5])) + item(bytes([33])))
            first = (item(identity(model, revision=2)) + item(bytes([2])) + item(bytes([1])) + item(bytes([2, 26, 1])) +
                     item(bytes([3, 0])) + item(bytes([2, 2, 0, 9, 9, 9, 9])) + item(bytes([1, 1, 1])) +
                     item(bytes([4, 0])) + item(bytes([65])))
            write("fuzz_controller_reads", f"fw{fw}_{model}", bytes([fw | (m % 4) << 2, m]) + direct + first)
        # Short, long, split, foreign and missing answers.
        odd = (item(identity(2302)[:4]) + item(bytes([1])) + item(bytes([2, 34])) + split_item(bytes([2, 2, 0]), 4) +
               item(bytes([1, 2, 3]), kind=4) + SILENT + BROKEN + item(bytes([1, 2])) + item(bytes(200)) +
               item(bytes(9), kind=5) + item(bytes([0])))
        write("fuzz_controller_reads", f"fw{fw}_odd", bytes([fw | 12, 7]) + odd)


def pairing_seeds():
    names = [b"Monitor A", b"", b"Director", b"0123456789X", b"", b"Cam\xe9ra"]
    names = [n.ljust(11, b"\0")[:11] for n in names]
    ids = [bytes([0x10 + i, 0x20, 0x30, 0x40, 0x50, i]) for i in range(6)]
    full = b"".join(names) + b"".join(ids)
    info = bytes((i * 11) & 0xFF for i in range(40))
    ok_pass = item(info) + item(bytes([0])) + item(bytes([0])) + item(bytes([4]))
    for fw in range(4):
        for m, (ma, mb) in enumerate([(0, 1), (1, 0), (2, 3), (4, 5), (6, 3), (7, 1)]):
            head = bytes([fw | ma << 2 | mb << 5])
            write("fuzz_pairing_replies", f"fw{fw}_pair{m}", head + bytes([len(full)]) + full + ok_pass + ok_pass)
        head = bytes([fw | 0 << 2 | 1 << 5])
        write("fuzz_pairing_replies", f"fw{fw}_refused",
              head + bytes([101]) + full[:101] + item(info) + item(bytes([1])))
        write("fuzz_pairing_replies", f"fw{fw}_status",
              head + bytes([110]) + full + bytes(8) + item(info) + item(bytes([0, 9])) + SILENT +
              item(bytes([0])) + item(bytes([2])))
        write("fuzz_pairing_replies", f"fw{fw}_biginfo",
              head + bytes([0]) + item(bytes(range(128))) + item(bytes([0])) + item(bytes([4])) +
              item(bytes(range(200))) + split_item(bytes([0]), 3) + item(bytes([4])))


def hid_report(*fields, size=36):
    r = bytearray(size)
    for at, value in fields:
        r[at] = value
    return bytes(r)


def hid_seeds():
    execute = hid_report((0, 3), (2, 0x0C), (4, 0xA0), (7, 2), (12, 0x0B))
    plain = hid_report((0, 3), (2, 0x0C), (4, 0xA0), (7, 2))

    def identity(model, serial, revision):
        r = bytearray(plain)
        r[4:8] = struct.pack("<I", serial)
        r[8] = revision
        r[12:14] = struct.pack("<H", model)
        return bytes(r)

    def answer(report):
        return bytes([len(report)]) + report

    for n, (model, serial, rev) in enumerate([(1996, 4242, 3), (986, 7, 1), (400, 1, 0)]):
        ident = answer(plain) + answer(identity(model, serial, rev)) + answer(plain)
        again = ident if model <= 499 else b""
        reads = (answer(execute) + ident + again + ident + answer(plain) + answer(plain) + answer(plain))
        write("fuzz_hid_bootloader", f"ok{n}", bytes([0, 0, 10 + n]) + reads)
        write("fuzz_hid_bootloader", f"prompt{n}", bytes([4 | 2, 3, 0]) + reads)
    # A wrong execute answer, short answers, read errors, nothing, and writes that stall or fail.
    write("fuzz_hid_bootloader", "wrong", bytes([0, 0, 5]) + answer(plain) + bytes([14]) + identity(986, 1, 1)[:14] +
          bytes([0xFF, 0xFE, 0xFE, 0xFE]))
    writes = bytes([2, 0, 2, 2, 0, 2, 1])
    write("fuzz_hid_bootloader", "writes", bytes([1, 0, 9]) + writes + answer(execute) + writes +
          answer(identity(986, 5, 2)))


def event_body(tid, cid, category, action, label=None, value=None):
    fields = [("v", "1"), ("tid", tid), ("cid", cid), ("t", "event"), ("ec", category), ("ea", action)]
    if label:
        fields.append(("el", label))
    if value is not None and value != -1:
        fields.append(("ev", str(value)))
    return "&".join(f"{k}={v}" for k, v in fields).encode()


def analytics_seeds():
    cid = "%7B3f2b8c1a-0d4e-4b5f-9a6c-7e8d9f0a1b2c%7D"  # the braces percent-encoded, as a form body has them
    lines = [event_body("UA-123456-1", cid, "Upgrade", "Start"),
             event_body("UA-123456-1", cid, "Upgrade", "Error", "Controller", 42),
             event_body("UA-123456-1", cid, "Navigation", "Tab changed", "Colour", 0),
             event_body("UA-9-9", cid, "Settings", "Region", "UNII 5", 2147483647)]
    write("fuzz_analytics_cache", "lines", b"\0" + b"\n".join(lines) + b"\n")
    write("fuzz_analytics_cache", "crlf", b"\2" + b"\n".join(lines))
    write("fuzz_analytics_cache", "mixed", b"\0" + lines[0] + b"\nnot an event\n\n" + lines[1] + b"&x=1\n" + lines[2])
    write("fuzz_analytics_cache", "empty", b"\0")


def version_seeds():
    texts = [(b"2.40.0", b"2.40.1", b"10.2"), (b"1.0.5", b" 1 . 0 . 5 ", b"1.0.5.3"), (b"3.51.3.7", b"3.51.3.8", b""),
             (b"256.-1.x", b"7.7.0", b"99999999999999999999.1"), (b"latest", b"v1.2", b"1..2")]
    for n, (a, b, c) in enumerate(texts):
        write("fuzz_version_text", f"t{n}", a + b"\n" + b + b"\n" + c + b"\n" + bytes([2, 40, 0, 7, 7, 0, 255, 255, 255]))


def stamp_seeds():
    write("fuzz_upgrade_stamp", "stamp", struct.pack("<I", 1800000123))
    write("fuzz_upgrade_stamp", "zero", struct.pack("<I", 0))
    write("fuzz_upgrade_stamp", "short", struct.pack("<I", 1800000123)[:3])
    write("fuzz_upgrade_stamp", "long", struct.pack("<IB", 1800000123, 0))
    write("fuzz_upgrade_stamp", "empty", b"")


def main():
    targets = ["fuzz_flash_read", "fuzz_lutfilesystem", "fuzz_wrgb_reply", "fuzz_package", "fuzz_packageinfo",
               "fuzz_controller_reads", "fuzz_pairing_replies", "fuzz_hid_bootloader", "fuzz_analytics_cache",
               "fuzz_version_text", "fuzz_upgrade_stamp"]
    for t in targets:
        # Seeds are written afresh; inputs kept from faults found (crash-*) stay.
        d = os.path.join(CORPUS, t)
        for name in os.listdir(d) if os.path.isdir(d) else []:
            if not name.startswith("crash-"):
                os.remove(os.path.join(d, name))
    flash_read_seeds()
    lutfilesystem_seeds()
    wrgb_reply_seeds()
    package_seeds()
    packageinfo_seeds()
    controller_reads_seeds()
    pairing_seeds()
    hid_seeds()
    analytics_seeds()
    version_seeds()
    stamp_seeds()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is built here from the formats as the unit, the package files and the update server define them
(Python's struct and zlib, and the openssl command line for the encrypted package), never by the program's own
writers, so the fuzzer starts from valid inputs that the program has not shaped. Run it again after changing a
target's input layout: python3 fuzz/make_corpora.py
"""
import gzip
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


def fs_image(layout):
    """layout: list of ('lut', type, size, name) or ('preset', name, index, khz). Returns the directory and the data
    laid out as on flash: each LUT's data at the next 256-byte page, padded with 0xFF."""
    directory = b""
    pages = b""
    packed = b""
    for i, item in enumerate(layout):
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
        for name, layout in IMAGES.items():
            directory, pages, _ = fs_image(layout)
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
    for name, layout in IMAGES.items():
        for base, end in ((0x320000, 0x800000), (0x1000000, 0x2000000), (0x320000, 0x1000000)):
            directory, _, packed = fs_image(layout)
            head = bytes([1]) + struct.pack(">H", len(directory)) + be32(base) + be32(end)
            write("fuzz_lutfilesystem", f"{name}_{end >> 20}m", head + fs_header(base, end) + directory + packed)
        # Without a header: the image's own end bounds the data.
        directory, _, packed = fs_image(layout)
        head = bytes([0]) + struct.pack(">H", len(directory)) + be32(0x320000) + be32(0x800000)
        write("fuzz_lutfilesystem", f"{name}_nohdr", head + directory + packed)
    # A preset before a LUT (reordered on parse) and a full directory of 16 small LUTs.
    layout = [("preset", "P", 1, 5180000), ("lut", 1, 64, "L")]
    directory, _, packed = fs_image(layout)
    head = bytes([1]) + struct.pack(">H", len(directory)) + be32(0x320000) + be32(0x800000)
    write("fuzz_lutfilesystem", "reordered", head + fs_header(0x320000, 0x800000) + directory + packed)
    layout = [("lut", 1 + 2 * (i % 2), 16 + i, f"L{i}") for i in range(16)]
    directory, _, packed = fs_image(layout)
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


# --- Radio host packets ------------------------------------------------------------------------------------------

def crc8(data):
    """CRC-8, polynomial 0x07, initial 0, bit by bit."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def app_packet(type_, payload, index=0, count=1):
    h = bytes([0x02, 0xA1, type_, (len(payload) + 3) & 0xFF, count, index])
    p = h + bytes([crc8(h)]) + payload
    return p + bytes([crc8(p)])


def boot_packet(type_, id_, rest=b""):
    p = bytes([type_]) + struct.pack("<H", id_) + rest
    return p + bytes([crc8(p)])


def lyrax_reader_seeds():
    answer = app_packet(3, bytes([0, 3, 5]) + struct.pack("<H", 122) + b"\x02")
    trace = app_packet(1, bytes([1, 2]) + struct.pack("<I", 77) + bytes([2, 2, 0x12, 0x34, 1, 0xFF]))
    native = app_packet(1, b"\xffradio up")
    event = app_packet(4, struct.pack("<H", 9) + b"ev")
    transfer = app_packet(2, bytes([2, 0, 0]) + bytes(range(40)))
    ack = boot_packet(0x10, 10, struct.pack("<H", 3))
    nack = boot_packet(0x11, 10, struct.pack("<HH", 3, 7))
    data = boot_packet(0x04, 10, struct.pack("<H", 1) + bytes([5]) + b"hello")
    short_write = boot_packet(0x02, 3, bytes([3, 0, 0, 1]))
    long_payload = bytes([0xFF, 3, 6]) + struct.pack("<H", 1002) + bytes(i & 0xFF for i in range(300))
    fragments = [app_packet(3, long_payload[i * 248:(i + 1) * 248], i, 2) for i in range(2)]
    seeds = {
        "answer": bytes([0x3F]) + answer,
        "traces": bytes([0x07]) + trace + native + event + transfer,
        "bootloader": bytes([0x05]) + ack + data + data + short_write + nack,
        "fragments": bytes([0x20]) + fragments[0] + fragments[1],
        "garbage": bytes([0x81]) + b"\xff\x13\x02\xa1" + ack + answer[:5] + nack + bytes([0xAA]) * 12,
        "logged": bytes([0xBF]) + answer + trace + ack,
    }
    for name, seed in seeds.items():
        write("fuzz_lyrax_reader", name, seed)


def tunnel_frame(type_, payload, length=None):
    n = len(payload) if length is None else length
    return bytes([0x12, 0x34, type_]) + struct.pack(">H", n) + payload + b"\x00\x00"


def mac_record(side, channel, data):
    return bytes([0xB7, side, channel]) + data + b"\xd9"


def lyrax_tunnel_seeds():
    answer = app_packet(3, bytes([0, 3, 5]) + struct.pack("<H", 122) + b"\x02")
    trace = app_packet(1, bytes([1, 2]) + struct.pack("<I", 77) + bytes([2, 2, 0x12, 0x34, 1, 0xFF]))
    native = app_packet(1, b"\xffradio up")
    transfer = app_packet(2, bytes([2, 0, 0]) + bytes(range(40)))
    # index 1 of the target's dictionary, "rssi %d dBm, %s": a 32-bit value and the index of another entry
    known = app_packet(1, bytes([3, 2]) + struct.pack("<I", 1) + bytes([2, 4]) + struct.pack(">i", -60)
                       + bytes([4]) + struct.pack(">I", 4))
    mac_known = struct.pack(">HB", 2, 2) + bytes([0x11, 0, 2]) + struct.pack(">H", 500) + bytes([0x11, 0, 1, 0x41])
    macs = mac_record(0xAA, 1, b"\x10\xd9\x22") + mac_record(0xBB, 3, bytes(range(30))) + b"\xb7"
    seeds = {
        # first byte: side 2, reads of 1 + (byte / 4) % 128 bytes
        "answer": bytes([2 + 4 * 20]) + tunnel_frame(0, answer),
        "traces": bytes([1 + 4 * 3]) + tunnel_frame(0, trace + native) + tunnel_frame(0, transfer),
        "mac": bytes([2]) + tunnel_frame(1, macs[:9]) + tunnel_frame(7, macs[9:]),
        "untidy": bytes([0 + 4 * 63]) + b"\x12\x55\x34\x00\x00\x00" + tunnel_frame(0, b"", 512)
                  + tunnel_frame(0, native) + b"\x00\x00",
        "known": bytes([1]) + tunnel_frame(0, known) + tunnel_frame(2, mac_record(0xBB, 0, mac_known) + b"\xb7"),
        "long": bytes([3 + 4 * 40]) + tunnel_frame(0, bytes(range(256)) + bytes(range(255))),
    }
    for name, seed in seeds.items():
        write("fuzz_lyrax_tunnel", name, seed)


# --- LUT file readers --------------------------------------------------------------------------------------------

def lut_reader_seeds():
    """Small files of every LUT form, each behind a byte for the device grid (1, 17, 33); the target writes each input
    under all nine extensions, so one seed of a form also reaches the other readers."""
    def write_lut(target, name, data):
        for n, grid in enumerate((1, 17, 33)):
            write(target, f"{name}_g{grid}", bytes([n]) + data)
    t = "fuzz_lut_readers"
    cube2 = "".join("%g %g %g\n" % (k % 2, k // 2 % 2, k // 4) for k in range(8))
    write_lut(t, "cube3d", ("TITLE \"seed\"\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n" + cube2).encode())
    write_lut(t, "cube1d", ("LUT_1D_SIZE 4\n" + "".join("%g %g %g\n" % (i / 3, i / 3, i / 3) for i in range(4))).encode())
    write_lut(t, "dat", "".join("%g %g %g\n" % (k // 4, k // 2 % 2, k % 2) for k in range(8)).encode())
    rows12 = "".join("%d %d %d\n" % (4095 * (k // 4), 4095 * (k // 2 % 2), 4095 * (k % 2)) for k in range(8))
    write_lut(t, "3dl", ("0 512 1023\n" + rows12).encode())
    write_lut(t, "lut", rows12.encode())
    write_lut(t, "m3d", ("in 8\nout 4096\nvalues b g r\n" + "".join(
        "%d %d %d %d\n" % (k, 4095 * (k % 2), 4095 * (k // 2 % 2), 4095 * (k // 4)) for k in range(8))).encode())
    write_lut(t, "cdl", b"<ColorCorrection><SOPNode><Slope>1.1 1 0.9</Slope><Offset>0 0.01 0</Offset>"
                    b"<Power>1 1 1.2</Power></SOPNode><SatNode><Saturation>0.8</Saturation></SatNode></ColorCorrection>")
    write_lut(t, "u16lergb", b"".join(struct.pack("<3H", 65535 * (k // 9) // 2, 65535 * (k // 3 % 3) // 2,
                                              65535 * (k % 3) // 2) for k in range(27)))
    write_lut(t, "u10lergb", bytes(range(64)))


def send_message_seeds():
    # Byte 0: bit 0 the radio by itself, bits 1-3 the model; the text; a line feed; the answers.
    answers = bytes([0, 1, 0x0a, 0, 3, 0x41, 0x42, 0x43, 0, 200, 0]) * 8
    texts = [b"storage 1", b"Storage 1,2", b"storage 5=1,300,x", b"storage x,y", b"storagereadrange r=3,1",
             b"storagereadrange r=0,65535", b"storagerx2tx 7=1,2", b"storagerx2tx 7", b"apicmd 88 = 0a 0b",
             b"apicmd 0", b"apicmd 1300=01", b"maccmd 87,88", b"maccmd 88=1", b"osdname",
             "osdname =" .encode() + "\u00e9".encode() * 20, b"corvelside", b"traceon", b"fpgareset",
             b"%s %n %1", b""]
    for n, text in enumerate(texts):
        for mode in (0, 1, 6, 10):
            write("fuzz_send_message", f"t{n}_{mode}", bytes([mode]) + text + b"\n" + answers)


def maintenance_seeds():
    texts = [b"loadfilefpga", b"  ScreenControls ", b"modelinfooverride=906,3", b"modelinfooverride= OFF",
             b"modelinfooverride=1,2,3", b"setmodelserial=123", b"a=b=c", b"corvelside", b"storage 118",
             "Gr\u00f6\u00dfe %1 %s".encode(), b"x" * 600]
    for n, text in enumerate(texts):
        write("fuzz_maintenance_text", f"t{n}",
              text + b"\nUA-TEST-1\n{00000000-0000-0000-0000-000000000000}\n" + struct.pack("<q", n * 61))


def lyrax_core_seeds():
    """Operations (op, argument) for the core target, each followed by the radio's records for the stack's writes."""
    def record(data=b"", proper=False, short=False):
        data = data + b"\xAA" * (-len(data) % 4)
        head = (len(data) // 4) | (0x40 if proper else 0) | (0x80 if short else 0)
        return bytes([head]) + data

    def op(number, arg, *records):
        return bytes([number, arg]) + b"".join(records)

    version = op(3, 16, record(bytes([7, 8, 13, 0]), proper=True))
    read = op(0, 5, record(bytes(range(16)), proper=True))
    bootloader = op(1, 0, record(bytes([1, 0, 0, 0]), proper=True))
    board = op(2, 0, record(nack_bytes(122), False))
    basic = op(8, 0, record(data_packet(3, 1, bytes([1, 2, 4, 3, 2, 1])), proper=True))
    block_read = op(4, 20, record(data_packet(16, 1, bytes(range(57))), proper=True),
                    record(data_packet(16, 2, bytes(range(3))), proper=False))
    block_write = op(5, 60, record(proper=True), record(proper=True), record(proper=True),
                     record(boot_packet(0x02, 10, bytes([3, 10, 0, 1])), proper=True))
    short_write = op(6, 6, record(boot_packet(0x02, 6, bytes([3, 6, 0, 1])), proper=True), record(proper=True))
    control = op(7, 4, record(bytes([2, 0]), proper=True))
    garbage = op(0, 1, record(b"\xff\x02\xa1\x03\x10" + nack_bytes(3)))
    seeds = {
        "version": version, "read": read, "bootloader": bootloader, "board": board, "basic": basic,
        "block_read": block_read, "block_write": block_write, "short_write": short_write, "control": control,
        "garbage": garbage, "mixed": read + version + basic + block_read + control,
    }
    for name, seed in seeds.items():
        write("fuzz_lyrax_core", name, seed)


def lyrax_burning_seeds():
    """Operations for the burning target: a lookup table read, a fragment read, a quick burn with its repair."""
    def record(data=b"", proper=False):
        data = data + b"\xAA" * (-len(data) % 4)
        return bytes([(len(data) // 4) | (0x40 if proper else 0)]) + data

    def short_response(id_):
        return boot_packet(0x02, id_, bytes([3, id_, 0, 1]))

    def crc32(data):
        return ~zlib.crc32(data, 0xFFFFFFFF) & 0xFFFFFFFF

    # Records for each write of a fragment read: the configuration (ACK and response), the host's ACK of it, the
    # read (ACK, response, one data packet), the host's ACKs of the response and of the data packet.
    def flash_read(data):
        return (record(short_response(15), proper=True) + record() +
                record(short_response(16) + data_packet(16, 1, data), proper=True) + record() + record())

    table = struct.pack("<BIIH", 6, 0x10000, 0x10000, 0) + struct.pack("<BIIH", 9, 0x20000, 0x10000, 0)
    header = b"LT" + struct.pack("<HBI", len(table), 2, crc32(table))
    lookup = bytes([0, 9]) + flash_read(header) + flash_read(table)
    fragment = bytes([1, 1]) + flash_read(bytes(range(9)))
    # Seven packets (nothing answered), two list asks naming packet 0, its resend, two empty lists.
    quick = (bytes([3, 2]) + record() * 7 + record(struct.pack("<HH", 1, 0), proper=True) * 2 + record() +
             record(struct.pack("<H", 0), proper=True) * 2)
    erase = bytes([4, 0]) + record(bytes([2]), proper=True)
    # A configuration document (its length is twice the argument) answered command by command.
    document = b"<C>\n <Version>1.2.3.4</Version>\n <AppCell>\n  <id>4</id>\n  <data>9 8</data>\n </AppCell>\n</C>\n"
    document += b" " * (-len(document) % 2)
    config = bytes([6, len(document) // 2]) + document + record(proper=True) * 5
    # A CVL file of four records (a MAC image of 8 bytes for board 1, three passed over), as large as its argument
    # says (four bytes a unit), then the radio's answers.
    cvl_header = struct.pack("<B4s16sBBI", 0, b"\x01\x02\x03\x04", b"\xff" * 16, 0, 2, 4)
    cvl_header += struct.pack("<BBB4sI4s", 0, 1, 0, bytes(4), 8, bytes(4))
    for _ in range(3):
        cvl_header += struct.pack("<BBB4sI4s", 2, 1, 0, bytes(4), 0, bytes(4))
    cvl = (cvl_header + bytes(256 - len(cvl_header))) + bytes(range(8))
    upgrade = bytes([7, len(cvl) // 4]) + cvl + record(proper=True) * 3 + record(bytes([1]), proper=True) * 2
    seeds = {"lookup": lookup, "fragment": fragment, "quick": quick, "erase": erase, "config": config,
             "upgrade": upgrade,
             "checksum": bytes([5, 0]) + record(short_response(20) + data_packet(20, 1, bytes(4)), proper=True) +
             record() * 2 + record(bytes(4), proper=True)}
    for name, seed in seeds.items():
        write("fuzz_lyrax_burning", name, seed)


def nack_bytes(id_):
    return boot_packet(0x11, id_, struct.pack("<HH", 0, 1))


def data_packet(id_, block, data):
    return boot_packet(0x04, id_, struct.pack("<H", block) + bytes([len(data)]) + data)


# --- Radio firmware files ----------------------------------------------------------------------------------------

def hex_record(rtype, address, data=b""):
    """One Intel-HEX line: ':', length, address, type, data, two's-complement checksum."""
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    return b":" + body.hex().upper().encode() + b"%02X" % ((-sum(body)) & 0xFF)


def radio_file_seeds():
    app = [hex_record(4, 0, b"\x08\x00")]
    app += [hex_record(0, 0xF800 + 0x80 * i, bytes((i * 7 + j) & 0xFF for j in range(0x80))) for i in range(4)]
    app += [hex_record(4, 0, b"\x08\x01"), hex_record(0, 0xFFF8, bytes(range(0x10))), hex_record(3, 0, b"\0\0\x38\0"),
            hex_record(5, 0, b"\x08\x00\x59\x85"), hex_record(1, 0)]
    # An odd first byte makes the target pass over the first line, as for a bootloader image (':' is even).
    write("fuzz_radio_images", "app", b"\n".join(app) + b"\n")
    write("fuzz_radio_images", "app_crlf", b"\r\n".join(app))
    boot = [b"", hex_record(4, 0, b"\x08\x00")] + [hex_record(0, 0x5800 + 16 * i, bytes(range(i, i + 16))) for i in range(3)]
    boot += [hex_record(0, 0x5830, bytes(7)), hex_record(5, 0, b"\x08\x00\x59\x85"), hex_record(1, 0)]
    write("fuzz_radio_images", "bootloader", b"\x01" + b"\n".join(boot) + b"\n")
    write("fuzz_radio_images", "bad_checksum", b":0400000A01020304E9\n:00000001FF\n")
    write("fuzz_radio_images", "type2", b":020000021000EC\n")

    def mac_header(length):
        h = bytearray(range(0x40, 0x40 + 33))
        h[25:29] = struct.pack("<I", length)
        return bytes(h)
    write("fuzz_radio_images", "mac", mac_header(5) + b"AAAAA" + mac_header(3) + b"BBB" + mac_header(4) + b"CCCC")
    write("fuzz_radio_images", "mac_wrap", mac_header(0xFFFFFFF0) + mac_header(16) + bytes(16) + mac_header(0))

    scripts = [b"[radio]\n;comment\ncorvelrestore=1\nStorageRead = 127, 118\ncorvelrestart=1\nupgradeapp=1\n"
               b"storagewriteback=127,118\n127=1,2,300\n",
               b"1=5\r\n124=0\n\rcorvelrestart=\r65536=1\n127=x,y\n",
               b"upgradeapp\n=1\n1==2\n\0corvelrestore=1"]
    for n, s in enumerate(scripts):
        write("fuzz_radio_script", f"s{n}", s)


# --- Radio bridge replies ------------------------------------------------------------------------------------------

def radio_reply(op, payload=b"", type_=1):
    """A radio reply frame: 00 '$' x type x op x length payload (length 0x8E for none), and one byte not looked at."""
    length = len(payload) if payload else 0x8E
    return bytes([0x00, 0x24, 0x01, type_, 0x00, op, 0x00, length]) + payload + b"\x5a"


def trace_record(n):
    """A MAC trace record: B7 AA, three bytes, the count n, 7 x n bytes, D9."""
    return bytes([0xB7, 0xAA, 0, 0, 0, n]) + bytes(range(7 * n)) + b"\xd9"


def radio_reads(*chunks):
    out = b""
    for c in chunks:
        out += bytes([len(c)]) + c
    return out


def radio_seeds():
    t = "fuzz_radio_reply"
    name = b"VORN TX".ljust(30, b"\0")
    write(t, "reply", bytes([0, 226, 128]) + radio_reads(radio_reply(226, b"\x07\x07\x01")))
    full = radio_reply(226, b"\x07\x07\x01")
    write(t, "reply_split", bytes([1, 226, 3]) + radio_reads(full[:1], full[1:5], full[5:]))
    write(t, "reply_after_others", bytes([0, 226, 8]) + radio_reads(b"\xff" + radio_reply(122, b"\x01") + trace_record(2) + full))
    write(t, "refusal", bytes([0, 3, 8]) + radio_reads(radio_reply(3, b"", 2)))
    write(t, "op140", bytes([0, 140, 8]) + radio_reads(radio_reply(140, b"\x01\x02") + b"\xa1\xa2\xa3\xa4\xa5\xa6"))
    write(t, "long_reply", bytes([0, 3, 100]) + radio_reads(radio_reply(3, bytes(200))[:120], radio_reply(3, bytes(200))[120:]))
    write(t, "memory", bytes([2, 29, 40]) + radio_reads(radio_reply(29, name)))
    write(t, "memory_twelfth", bytes([2, 29, 40]) + radio_reads(*([b"\xff\xff"] * 11), b"\0\0\0\x1e" + name))
    write(t, "memory_write_ack", bytes([2, 28, 0]) + radio_reads(*([b"\x01"] * 11), b"\0\0\0\0\x1c"))
    write(t, "api_read", bytes([3, 93, 4]) + radio_reads(b"", radio_reply(3, b"\x02\x5d\x00\x01")))
    write(t, "storage_read", bytes([4, 1, 28]) + radio_reads(b"", radio_reply(210, bytes(28))))
    write(t, "side", bytes([5, 0, 0]) + radio_reads(radio_reply(122, b"\x00"), radio_reply(122, b"\x02")))
    write(t, "name_block", bytes([6, 0, 30]) + radio_reads(b"", radio_reply(29, name)))
    write(t, "version", bytes([7, 0, 3]) + radio_reads(b"", radio_reply(226, b"\x07\x08")))
    write(t, "read_error", bytes([0, 226, 8]) + b"\xff")


def stamp_seeds():
    write("fuzz_upgrade_stamp", "stamp", struct.pack("<I", 1800000123))
    write("fuzz_upgrade_stamp", "zero", struct.pack("<I", 0))
    write("fuzz_upgrade_stamp", "short", struct.pack("<I", 1800000123)[:3])
    write("fuzz_upgrade_stamp", "long", struct.pack("<IB", 1800000123, 0))
    write("fuzz_upgrade_stamp", "empty", b"")


# --- CVL firmware file and radio trace dictionaries --------------------------------------------------------------

def cvl_record(stype, board, size, reserved=b"\0\0\0\0"):
    return struct.pack("<BBB", stype, board, 0) + struct.pack(">I", 0x01020304) + struct.pack("<I", size) + reserved


def cvl_file(sections, count=None, filler=0):
    """A CVL file: the 256-byte header block (byte 0, version, product id, byte 21, burn mode, little-endian count,
    15-byte records, filler), then each section's image."""
    head = struct.pack("<B4s16sBBI", 1, b"\x01\x02\x03\x04", b"P" * 16, 0, 2,
                       len(sections) if count is None else count)
    head += b"".join(cvl_record(*s[:2], len(s[2])) for s in sections)
    head += bytes([filler]) * (256 - len(head))
    return head + b"".join(s[2] for s in sections)


def cvl_seeds():
    t = "fuzz_cvl_file"
    four = [(0, 3, bytes(range(40))), (1, 3, bytes(300)), (2, 5, b"skip"), (4, 3, b"<cfg>1</cfg>")]
    write(t, "four", bytes([0]) + cvl_file(four))
    write(t, "four_progress_256", bytes([3]) + cvl_file(four, filler=0xEE))
    write(t, "fourteen", bytes([1]) + cvl_file([(i % 5, i % 3, bytes([i]) * i) for i in range(14)]))
    write(t, "count3", bytes([0]) + cvl_file(four[:3]))
    write(t, "truncated", bytes([0]) + cvl_file(four)[:270])
    write(t, "reserved", bytes([0]) + cvl_file(four)[:27 + 15 + 12] + b"\x01" + cvl_file(four)[27 + 15 + 13:])
    huge = struct.pack("<B4s16sBBI", 0, b"\0" * 4, b"\0" * 16, 0, 0, 4) + \
        b"".join(cvl_record(1, 1, 0xFFFFFFFF) for _ in range(4))
    write(t, "huge_sizes", bytes([0xFC]) + huge + bytes(256 - len(huge)) + bytes(64))


def dictionary_xml(entries, root=True):
    body = "".join("<trace><index>%d</index><string>%s</string></trace>" % e for e in entries)
    return ('<?xml version="1.0"?>\n<!-- radio traces -->\n<root>' + body + ("</root>" if root else "")).encode()


def app_trace(index, args, module=3):
    payload = bytes([module, 2]) + struct.pack("<I", index) + bytes([len(args)])
    payload += b"".join(bytes([len(a)]) + a for a in args)
    return app_packet(1, payload)


def mac_trace(index, args):
    return struct.pack(">HB", index, len(args)) + b"".join(b"\x11" + struct.pack(">H", len(a)) + a for a in args)


def trace_seeds():
    t = "fuzz_trace_dictionary"
    xml = dictionary_xml([(1, "boot %d"), (2, "rssi %5d dBm, %s"), (3, "tx"), (40, "mac %u %X %c")])
    traces = [app_trace(2, [b"\xff\xfe", be32(3)]), mac_trace(40, [b"\x01\xf4", b"\xab\xcd", be32(0x41)]),
              app_trace(9, [b"\x01"]), mac_trace(1, [b"\x05"]), b"\xff" + b"native text"]
    tail = b"".join(bytes([len(x)]) + x for x in traces)
    write(t, "dictionary", bytes([255]) + struct.pack(">H", len(xml)) + xml + tail)
    write(t, "small_output", bytes([4]) + struct.pack(">H", len(xml)) + xml + tail)
    cut = dictionary_xml([(1, "a &amp; b &#65; &lt;x&gt;")], root=False)
    write(t, "no_root", bytes([100]) + struct.pack(">H", len(cut)) + cut + bytes([len(traces[0])]) + traces[0])
    bad = b"<root a='1'><index>1</index><string>&quot;</string></root>"
    write(t, "quirks", bytes([100]) + struct.pack(">H", len(bad)) + bad)

    t = "fuzz_trace_format"
    for name, fmt, args in [
            ("ints", b"%5d %5u %x %X %lu %+d %-4i|", [b"\xff\xfe", b"\xff\xfe", b"\x01\x02\x03", be32(0xABCD),
                                                   b"\x12\x34", b"\x05", b"\x07"]),
            ("char_string", b"<%c><%s><%-6s|>", [be32(0x41), be32(2), be32(1)]),
            ("percent", b"100%% done %d%%", [b"\x03"]),
            ("hostile", b"%n %.2f %*d %999999999d", [be32(0), b"\x01"]),
            ("long_conversion", b"%" + b"9" * 61 + b"d", [b"\x01"])]:
        packed = b"".join(bytes([len(a)]) + a for a in args)
        write(t, name, bytes([120, len(fmt)]) + fmt + packed)


# --- Channel blocks ----------------------------------------------------------------------------------------------

def channel_block_seeds():
    """Region code, length byte, then the block: 40 MHz index pairs and little-endian MHz x 10 values."""
    t = "fuzz_channel_block"
    def mhz10(*fs):
        return b"".join(struct.pack("<H", f * 10) for f in fs)
    def pair40(*fs):
        return b"".join(bytes([(f - 4910) // 5, (f - 4890) // 5]) for f in fs)
    write(t, "region4_40", bytes([4, 28]) + pair40(5190, 5795))
    write(t, "region5_all", bytes([5, 32]) + pair40(*range(5150, 5700, 40)) + pair40(5755, 5795))
    write(t, "region10_pair", bytes([10, 4]) + mhz10(5180, 5200))
    write(t, "region9_full", bytes([9, 52]) + mhz10(5160, 5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320, 5500, 5520,
                                                    5540, 5560, 5580, 5600, 5620, 5640, 5660, 5680, 5700, 5745, 5765,
                                                    5785, 5805, 5825, 5845))
    write(t, "long_length", bytes([13, 0x7F]) + mhz10(5340, 5660) + bytes(60))
    write(t, "odd_length", bytes([21, 3]) + mhz10(5260, 5280))
    write(t, "negative_length", bytes([18, 0xC8]) + mhz10(5160))


# --- Component uploads and radio upgrades (FuzzScriptedUsb, with radio frames for the radio) ----------------------

def component_upload_seeds():
    t = "fuzz_component_uploads"
    ok = item(b"\0")
    # (name, firmware, upload, model index, image length, erased blocks / all erased / seed)
    cases = [("controller", 0, 0, 0, 300, 0), ("controller_wide", 1, 0, 1, 300, 0), ("controller_novp", 0, 0, 2, 200, 1),
             ("fpga", 0, 1, 0, 400, 2), ("fpga_large", 2, 1, 0, 1200, 2 | 8), ("fx3", 0, 2, 4, 300, 1),
             ("fx3_padded", 2, 2, 5, 130, 3), ("fpga_erased", 0, 1, 0, 256, 4)]
    for name, fw, upload, model, length, flags in cases:
        chunk = 121 if model == 1 and upload == 0 else 505 if fw == 2 and upload == 1 else 57
        blocks = flags & 3
        sent = length + (256 * blocks if upload == 0 or flags & 4 else 0)
        chunks = (sent + chunk - 1) // chunk
        head = bytes([fw | upload << 2 | model << 4]) + struct.pack("<H", length) + bytes([flags])
        write(t, name, head + ok * (chunks + 2))
    head = bytes([0 | 1 << 2]) + struct.pack("<H", 200) + bytes([0])
    write(t, "fpga_refused", head + item(b"\x01"))
    write(t, "fpga_refused_chunk", head + ok + ok + item(b"\x05") + ok)
    write(t, "fx3_silent", bytes([2 << 2]) + struct.pack("<H", 100) + bytes([0]) + ok + SILENT + BROKEN)


def radio_item(payload=b"", kind=0, op=None, more=False):
    """A radio answer: a reply frame of the request's op (kind 0), of op (kind 4), raw bytes (5); more: another
    answer to the same write follows."""
    k = kind | (16 if more else 0)
    return bytes([k]) + (bytes([op]) if kind == 4 else b"") + bytes([len(payload)]) + payload


def radio_upgrade_seeds():
    t = "fuzz_radio_upgrades"
    app = [hex_record(4, 0, b"\x08\x00")]
    app += [hex_record(0, 0xF800 + 0x20 * i, bytes((i * 7 + j) & 0xFF for j in range(0x20))) for i in range(4)]
    app += [hex_record(4, 0, b"\x08\x01"), hex_record(0, 0xFFF8, bytes(range(0x10))), hex_record(5, 0, b"\x08\x00\x59\x85"),
            hex_record(1, 0)]
    app = b"\n".join(app) + b"\n"
    e = radio_item(b"\0")
    erase = radio_item(b"\0", more=True) + radio_item(kind=4, op=147)

    def head(run, model, fw, flags, image, script=b""):
        return bytes([run | model << 3 | fw << 6, flags]) + struct.pack("<H", len(image)) + image + bytes([len(script)]) + script

    # The application alone: debug switch, execute bootloader, side, bootloader version, start and erase, five
    # records, image end, application end, restart.
    current = e + e + radio_item(b"\x01") + radio_item(b"\x02\x00\x06") + erase + e * 5 + e + e + e
    old = e + e + radio_item(b"\x02") + radio_item(b"\x01\x00\x01") + erase + e * 4 + e + e + radio_item(b"\x02") + erase + e * 5 + e + e + e
    for fw in range(4):
        write(t, f"app_fw{fw}", head(6, 0, fw, 0, app) + current)
    write(t, "app_old_bootloader", head(7, 0, 0, 1, app) + old)
    write(t, "app_third_gen", head(6, 5, 0, 0, app) + e + e + e + erase + e * 5 + e + e + e)
    script = b"[radio]\ncorvelrestore=1\nStorageRead = 127, 118\nupgradeapp=1\nstoragewriteback=127,118\n127=1,2,300\n"
    ctl = item(b"")
    write(t, "app_script", head(0, 0, 0, 0, app, script) + ctl + e + radio_item(b"\x01\x02") + radio_item(b"\x03") +
          ctl + ctl + ctl + current + ctl + e + e + e + ctl)
    write(t, "app_direct", head(1, 2, 0, 0, app, b"upgradeapp=1\n") + current)

    def mac_header(length):
        h = bytearray(range(0x40, 0x40 + 33))
        h[25:29] = struct.pack("<I", length)
        return bytes(h)
    mac = mac_header(5) + b"AAAAA" + mac_header(3) + b"BBB" + mac_header(4) + b"CCCC"

    def ask(n, more=False):
        return radio_item(struct.pack("<H", n), kind=4, op=227, more=more)
    started = radio_item(kind=4, op=245, more=True) + ask(33)
    for side, tail in ((1, ask(5)), (2, ask(2) + ask(1))):
        write(t, f"mac_side{side}", head(2, 0, 0, 0, mac) + e + radio_item(bytes([side])) + started + ask(4) + tail + e)
    write(t, "mac_bridged", head(3, 0, 0, 0, mac) + ctl + e + radio_item(b"\x01") + started + ask(2) + ask(9) + ask(5) + e + ctl)
    write(t, "mac_third_gen", head(2, 5, 0, 0, mac) + e + started + ask(4) + ask(5) + e)

    storage = b"[radio]\n;comment\ncorvelrestore=1\nStorageRead = 127, 118\ncorvelrestart=1\nupgradeapp=1\n" \
              b"storagewriteback=127,118\n127=1,2,300\n"
    write(t, "storage", head(4, 0, 0, 0, b"", storage) + e + radio_item(b"\x01\x02\x03") + radio_item(b"\x04") + e + e + e + e)
    write(t, "storage_bridged", head(5, 6, 1, 2, b"", storage) + ctl + e + radio_item(b"\x01\x02\x03") +
          radio_item(b"", kind=2) + e + e + e + e + e + ctl)


# --- Download replies, the settings file, typed names -----------------------------------------------------------

def http(status, body=b"", headers=(), length=True):
    reason = {200: b"OK", 301: b"Moved Permanently", 302: b"Found", 404: b"Not Found", 500: b"Internal Server Error",
              206: b"Partial Content", 204: b"No Content"}.get(status, b"Status")
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    if length:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


def download_seeds():
    t = "fuzz_download_reply"
    nxt = b"@@NEXT@@"
    payload = entry("packageinfo.json", json.dumps({"packagetype": "upgrade", "2302": {"A": {
        "xmega": {"version": "2.40.0", "filename": "x.bin"}}}}).encode()) + entry("x.bin", bytes(range(64)))
    package = b"MVFP\0\1" + zlib.compress(payload)
    index = json.dumps({"vorn": {"latest": "1.4.2", "url": "http://files.example/vorn.pkg"},
                        "vorn4k": {"latest": "2.0", "url": "http://files.example/4k.pkg"},
                        "qsguide": {"url": "http://files.example/guide.pdf"},
                        "vorn-manager-win": {"latest": "1.0.5", "url": "http://files.example/w"},
                        "vorn-manager-osx": {"latest": "1.0.5", "url": "http://files.example/m"}}).encode()
    js = [(b"Content-Type", b"application/json")]
    for kind in range(5):
        write(t, f"index_{kind}", bytes([kind]) + http(200, index, js) + nxt + http(200, package))
    write(t, "redirects", bytes([1]) + http(302, headers=[(b"Location", b"http://mirror.example/json/?v=2")]) + nxt +
          http(200, index, js) + nxt + http(301, headers=[(b"Location", b"/other/vorn.pkg")]) + nxt + http(200, package))
    write(t, "redirect_https", bytes([1]) + http(302, headers=[(b"Location", b"https://secure.example/x")]))
    write(t, "loop", bytes([1]) + nxt.join([http(302, headers=[(b"Location", b"http://a.example/%d" % i)]) for i in range(12)]))
    write(t, "not_found", bytes([1]) + http(404, b"missing"))
    write(t, "server_error", bytes([2]) + http(500, b"oops", js))
    write(t, "cut_short", bytes([1]) + http(200, index, js)[:-10])
    write(t, "too_long", bytes([1]) + http(200, index, js) + b"extra")
    write(t, "chunked", bytes([1]) + http(200, b"", [(b"Transfer-Encoding", b"chunked")], length=False)[:-2] +
          b"\r\n" + b"%x\r\n" % len(index) + index + b"\r\n0\r\n\r\n")
    write(t, "gzip", bytes([1]) + http(200, gzip.compress(index, mtime=0), [(b"Content-Encoding", b"gzip")]))
    write(t, "capped", bytes([1 | 1 << 3]) + http(200, index, js))
    write(t, "no_length", bytes([0]) + http(200, index, js, length=False))
    write(t, "http10", bytes([0]) + b"HTTP/1.0 200 OK\r\n\r\n" + index)
    write(t, "empty", bytes([1]))
    write(t, "garbage", bytes([1]) + b"hello\r\n\r\n")


def settings_seeds():
    t = "fuzz_settings_file"
    write(t, "full", b"[Settings]\nUpdateServerBaseUrl=https://updates.example/\nWebSiteBaseUrl=  http://www.example//  \n"
                     b"PackagePassphrase4K6=secret\nPackagePassphrase4K6Second=other\nPackagePassphraseOlder=abc\n"
                     b"EnableAnalytics=true\nAnalyticsEndpoint=https://user:pw@collect.example:8443/x?y#z\n"
                     b"AnalyticsPropertyId= UA-1 \nAnalyticsClientID={1234-abcd}\nPresetFileLocation=/home/u/luts\n"
                     b"PackageFileLocation=/home/u/pkg\nFPGAFirmwareSize=123456\n")
    write(t, "escapes", b"[Settings]\nWebSiteBaseUrl=\"http://a.example/\\\"q\\\"\"\nAnalyticsClientID=caf\\xe9 \\x263a\n"
                        b"PackagePassphraseOlder=@ByteArray(\\0\\x1)\nEnableAnalytics=0\n"
                        b"AnalyticsPropertyId=@ByteArray(UA-2)\n"
                        b"AnalyticsEndpoint=ftp://x.example\nPresetFileLocation=a, b, c\n")
    write(t, "lists", b"[Settings]\nUpdateServerBaseUrl=a, b\nEnableAnalytics=@Invalid()\nAnalyticsEndpoint=http://h\n"
                      b"AnalyticsPropertyId=p\nAnalyticsClientID=%U\n[General]\nSettings%2FWebSiteBaseUrl=x\n")
    write(t, "empty", b"")
    write(t, "no_group", b"UpdateServerBaseUrl=https://x.example\n[Settings\nfoo\n=bar\n")


def typed_name_seeds():
    t = "fuzz_typed_names"
    for n, name in enumerate(["Studio A", "Kamera Süd 1", "カメラ一番", "😀😀😀", "0123456789abcdefghij", "é" * 12, ""]):
        write(t, f"utf8_{n}", bytes([n * 6 << 1]) + name.encode())
    write(t, "utf16", bytes([1 | 10 << 1]) + "Ab😀c".encode("utf-16-le"))
    write(t, "lone", bytes([1 | 16 << 1]) + b"\x3d\xd8A\x00\x00\xdcB\x00\x00\x00C\x00")
    write(t, "raw", bytes([9 << 1]) + b"\xe2\x82\xac\xe2\x82\xff\x80\x80\xf0\x9f\x98")


def main():
    targets = ["fuzz_flash_read", "fuzz_lutfilesystem", "fuzz_wrgb_reply", "fuzz_package", "fuzz_packageinfo",
               "fuzz_controller_reads", "fuzz_pairing_replies", "fuzz_hid_bootloader", "fuzz_analytics_cache",
               "fuzz_version_text",
               "fuzz_lyrax_reader",
               "fuzz_lut_readers",
               "fuzz_maintenance_text",
               "fuzz_lyrax_core",
               "fuzz_lyrax_burning",
               "fuzz_radio_images",
               "fuzz_radio_script",
               "fuzz_radio_reply",
               "fuzz_upgrade_stamp",
               "fuzz_lyrax_tunnel",
               "fuzz_cvl_file",
               "fuzz_trace_dictionary",
               "fuzz_trace_format",
               "fuzz_channel_block",
               "fuzz_send_message",
               "fuzz_component_uploads",
               "fuzz_radio_upgrades",
               "fuzz_download_reply",
               "fuzz_settings_file",
               "fuzz_typed_names",
               ]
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
    lyrax_reader_seeds()
    lut_reader_seeds()
    maintenance_seeds()
    send_message_seeds()
    lyrax_core_seeds()
    lyrax_burning_seeds()
    radio_seeds()
    radio_file_seeds()
    stamp_seeds()
    lyrax_tunnel_seeds()
    cvl_seeds()
    trace_seeds()
    channel_block_seeds()
    component_upload_seeds()
    radio_upgrade_seeds()
    download_seeds()
    settings_seeds()
    typed_name_seeds()


if __name__ == "__main__":
    main()

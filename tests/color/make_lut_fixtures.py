#!/usr/bin/python3
"""Writes the OpenColorIO cross-check fixtures of the LUT suites into tests/color/data/.

Every LUT file here is made from a seeded random table, and every expected value comes from OpenColorIO (Debian's
python3-pyopencolorio), never from the program: OCIO reads the file with a FileTransform and linear interpolation, or
builds the ASC CDL with a CDLTransform, and is evaluated at each device grid point r/(M-1), g/(M-1), b/(M-1) (taken in
single precision, as the program takes them). Expected grids are little-endian float32, red slowest, blue fastest.

Run it with the system Python, which has the binding: /usr/bin/python3 tests/color/make_lut_fixtures.py
"""
import os
import random
import struct

import PyOpenColorIO as OCIO

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def evaluate(processor, m):
    """OCIO's value at every point of an m-point device grid, red slowest."""
    out = []
    for r in range(m):
        for g in range(m):
            for b in range(m):
                p = [f32(r / (m - 1)), f32(g / (m - 1)), f32(b / (m - 1))]
                out.extend(processor.applyRGB(p))
    return out


def write_floats(name, values):
    with open(os.path.join(DATA, name), "wb") as f:
        f.write(struct.pack("<%df" % len(values), *values))


def processor_for(transform):
    config = OCIO.Config.CreateRaw()
    # The file cache would answer a rewritten file with its old table.
    OCIO.ClearAllCaches()
    return config.getProcessor(transform).getDefaultCPUProcessor()


def cube_fixture(name, n, sizes, rng):
    """A .cube of size n with values in [0, 1], red fastest as the format has it, no range lines."""
    lines = ['TITLE "%s"' % name, "# seeded table for the OCIO cross-check", "LUT_3D_SIZE %d" % n, ""]
    for _ in range(n ** 3):
        lines.append("%.6f %.6f %.6f" % (rng.random(), rng.random(), rng.random()))
    path = os.path.join(DATA, name + ".cube")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = processor_for(OCIO.FileTransform(path, interpolation=OCIO.INTERP_LINEAR))
    for m in sizes:
        write_floats("%s_at%d.f32" % (name, m), evaluate(proc, m))


def threedl_fixture(name, n, top, sizes, rng, depth=4095):
    """A .3dl of size n: a mesh line, then rows (blue fastest) whose largest value is `top`. With depth 4095 the rows
    are 12-bit (top 2048..4095: OCIO takes the file as 12-bit and divides by 4095; the program divides by 4096); with
    depth 65535 they are 16-bit (top well above 4095: OCIO divides by 65535, as the program does for any file above
    4095)."""
    mesh = [round(i * 1023 / (n - 1)) for i in range(n)]
    rows = [[rng.randint(0, top) for _ in range(3)] for _ in range(n ** 3)]
    rows[rng.randrange(len(rows))][rng.randrange(3)] = top
    path = os.path.join(DATA, name + ".3dl")
    with open(path, "w") as f:
        f.write(" ".join(str(v) for v in mesh) + "\n")
        for row in rows:
            f.write("%d %d %d\n" % tuple(row))
    proc = processor_for(OCIO.FileTransform(path, interpolation=OCIO.INTERP_LINEAR))
    # OCIO must have read it at the depth it was written with: its grid points give the rows over that depth.
    at_points = evaluate(proc, n)
    for i, row in enumerate(rows):
        for c in range(3):
            assert abs(at_points[3 * i + c] - row[c] / depth) < 1e-6, (name, i, c)
    for m in sizes:
        write_floats("%s_at%d.f32" % (name, m), evaluate(proc, m))


CDL_TEMPLATE = """<?xml version="1.0" encoding="UTF-8"?>
<ColorDecisionList xmlns="urn:ASC:CDL:v1.01">
  <ColorDecision>
    <ColorCorrection id="{name}">
      <SOPNode>
        <Description>seeded decision for the OCIO cross-check</Description>
        <Slope>{slope}</Slope>
        <Offset>{offset}</Offset>
        <Power>{power}</Power>
      </SOPNode>
      <SatNode>
        <Saturation>{sat}</Saturation>
      </SatNode>
    </ColorCorrection>
  </ColorDecision>
</ColorDecisionList>
"""


def cdl_fixture(name, slope, offset, power, sat, sizes):
    def text(v):
        return " ".join("%.6f" % x for x in v)

    with open(os.path.join(DATA, name + ".cdl"), "w") as f:
        f.write(CDL_TEMPLATE.format(name=name, slope=text(slope), offset=text(offset), power=text(power),
                                    sat="%.6f" % sat))
    # The values as the file holds them (six decimals), read back the way the program reads them.
    rd = lambda v: [f32(float("%.6f" % x)) for x in v]
    t = OCIO.CDLTransform()
    t.setStyle(OCIO.CDL_ASC)
    t.setSlope(rd(slope))
    t.setOffset(rd(offset))
    t.setPower(rd(power))
    t.setSat(f32(float("%.6f" % sat)))
    proc = processor_for(t)
    for m in sizes:
        write_floats("%s_at%d.f32" % (name, m), evaluate(proc, m))


def main():
    os.makedirs(DATA, exist_ok=True)
    rng = random.Random(16)
    cube_fixture("cube_n2", 2, [17, 5], rng)
    cube_fixture("cube_n5", 5, [17, 9, 3], rng)
    cube_fixture("cube_n13", 13, [17, 9, 5], rng)
    threedl_fixture("tdl_n5", 5, 3000, [17, 9], rng)
    threedl_fixture("tdl_n9", 9, 4095, [17, 5], rng)
    threedl_fixture("tdl16_n5", 5, 65535, [17, 9], rng, depth=65535)
    threedl_fixture("tdl16_n9", 9, 40000, [17, 5], rng, depth=65535)
    cdl_fixture("cdl_warm", [1.2, 1.0, 0.8], [0.02, -0.01, 0.0], [0.9, 1.0, 1.1], 1.1, [5, 17])
    cdl_fixture("cdl_crush", [0.7, 1.4, 2.2], [0.1, -0.2, 0.05], [2.0, 0.45, 1.7], 0.6, [5, 9])
    cdl_fixture("cdl_flat", [0.0, 0.5, 1.0], [0.3, 0.0, -0.5], [1.0, 3.0, 0.25], 1.8, [5])


if __name__ == "__main__":
    main()

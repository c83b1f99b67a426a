#!/usr/bin/env python3
"""Writes two firmware packages for the window program, one of each package family, with the package reader's
fixture script (Python's zlib and the openssl command line):

  4k6.bin    the 4K/6 family: every component of a fourth-generation unit (its settings key PackagePassphrase4K6)
  older.bin  the older family: the components of the first three generations' units (PackagePassphraseOlder)

Usage: make_packages.py OUT_DIR
The passphrases are printed as two lines KEY=VALUE, ready for --setting.
"""
import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
make_package = os.path.join(here, "..", "..", "firmware", "make_package.py")

FAMILIES = [
    ("4k6.bin", "PackagePassphrase4K6", "gallery-4k6",
     "Gallery package: every component of a fourth-generation unit.",
     {"2101,2102,2301,2302,2312": {"@-Z": {
         "xmega": ("2.41", "xmega.bin"), "fpga": ("1.13.0", "fpga.bin"), "fx3": ("1.4.0", "fx3.bin"),
         "corveldual": ("5.1.0.2", "dual.bin"), "corvelstorage": ("1.0.1", "storage.bin"),
         "ble": ("1.3", "ble.bin")}}}),
    ("older.bin", "PackagePassphraseOlder", "gallery-older",
     "Gallery package: the components of the first three generations' units.",
     {"725,768,906,912,986,987,1937": {"@-Z": {
         "xmega": ("2.41", "xmega.bin"), "fpga": ("1.13.0", "fpga.bin"), "fx3": ("1.4.0", "fx3.bin"),
         "corvelapp": ("7.8.0", "app.hex"), "corvelmac": ("7.8.0.1", "mac.bin")}}}),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    openssl = shutil.which("openssl")
    if not openssl:
        sys.exit("make_packages.py: the openssl command line is needed (scripts/install-deps)")
    recipes = []
    for file, key, passphrase, description, models in FAMILIES:
        index = {"packagetype": "upgrade", "packageversion": "9.1.0", "packagedescription": description}
        names = {}
        for model_list, revisions in models.items():
            index[model_list] = {}
            for revision, parts in revisions.items():
                index[model_list][revision] = {k: {"version": v, "filename": f} for k, (v, f) in parts.items()}
                names.update({f: None for _, f in parts.values()})
        entries = [{"name_hex": b"packageinfo.json".hex(), "attribute": 0,
                    "data": {"hex": json.dumps(index).encode().hex()}}]
        for name in names:
            entries.append({"name_hex": name.encode().hex(), "attribute": 0,
                            "data": {"pattern": len(entries), "size": 4096}})
        recipes.append({"file": file, "entries": entries, "encrypt": True, "compress": True,
                        "passphrase": passphrase})
    recipe_file = os.path.join(out, "recipes.json")
    with open(recipe_file, "w") as f:
        json.dump(recipes, f)
    subprocess.run([sys.executable, make_package, openssl, recipe_file, out], check=True, stdout=subprocess.DEVNULL)
    os.remove(recipe_file)
    for _, key, passphrase, _, _ in FAMILIES:
        print(f"{key}={passphrase}")


if __name__ == "__main__":
    main()

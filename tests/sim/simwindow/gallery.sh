#!/usr/bin/env bash
# Renders the main window for every unit profile and every tab (the hidden ones too, and the upgrade tab's three
# pages, with a package loaded) into OUT_DIR/<profile>/<nn>-<tab>.png, with the test-only window program on the
# offscreen platform, and every dialog up at that moment into <nn>-<tab>-<class>.png beside it (message boxes are
# answered at once and written to the .log). For looking at the whole window in one run after a change.
#
# Usage: tests/sim/simwindow/gallery.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, gallery)
# Environment: JOBS (parallel windows, default 4), SETTLE_MS (time for the unit to be read, default 15000: a
# bridged radio's first reads take about 11 s),
# ONLY (a grep -E pattern: only the profiles whose name matches).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-gallery}"
jobs="${JOBS:-4}"
settle="${SETTLE_MS:-15000}"
simwindow="$build/tests/sim/vorn_simwindow"
[ -x "$simwindow" ] || { echo "no $simwindow: build the tests first" >&2; exit 2; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# A 4K/6-family package for the fourth-generation profiles, made by the package reader's fixture script (Python's
# zlib and the openssl command line) with a passphrase of its own, handed to the window through its settings.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passphrase="gallery-passphrase"
python3 - "$work" "$passphrase" <<'PY'
import json, sys
work, passphrase = sys.argv[1], sys.argv[2]
def component(version, name):
    return {"version": version, "filename": name}
parts = {"xmega": component("2.41", "xmega.bin"), "fpga": component("1.13.0", "fpga.bin"),
         "fx3": component("1.4.0", "fx3.bin"), "corveldual": component("5.1.0.2", "dual.bin"),
         "corvelstorage": component("1.0.1", "storage.bin"), "ble": component("1.3", "ble.bin")}
index = {"packagetype": "upgrade", "packageversion": "9.1.0",
         "packagedescription": "Gallery package: every component of a fourth-generation unit.",
         "2101,2102,2301,2302,2312": {"@-Z": parts}}
entries = [{"name_hex": b"packageinfo.json".hex(), "attribute": 0,
            "data": {"hex": json.dumps(index).encode().hex()}}]
for p in parts.values():
    entries.append({"name_hex": p["filename"].encode().hex(), "attribute": 0,
                    "data": {"pattern": len(entries), "size": 4096}})
recipes = [{"file": "gallery.bin", "entries": entries, "encrypt": True, "compress": True, "passphrase": passphrase}]
with open(f"{work}/recipes.json", "w") as f:
    json.dump(recipes, f)
PY
python3 "$root/tests/firmware/make_package.py" "$(command -v openssl)" "$work/recipes.json" "$work" >/dev/null
package="$work/gallery.bin"

# name and options of every profile (a receiver's radio answers side 2; the window program's default is a transmitter's)
profiles=(
  "none|--none"
  "725-1st-gen-rx|--model 725 --revision 3 --radio-side 2"
  "768-1st-gen-2k-tx|--model 768 --revision 2"
  "906-3rd-gen-tx|--model 906 --revision 3"
  "912-2nd-gen-rx|--model 912 --radio-side 2"
  "987-3rd-gen-rx|--model 987 --controller-version 2.31.0 --radio-side 2"
  "1937-vq-500-rx|--model 1937 --radio-side 2"
  "2102-4k-750-rx|--model 2102 --radio-side 2"
  "2301-6-vq-tx|--model 2301"
  "2302-6-vq-rx|--model 2302 --radio-side 2"
  "650-unknown-model|--model 650 --serial 65000001 --revision 0"
  "radio-direct|--radio-direct"
  "xmega-dfu|--xmega-dfu"
  "2302-lpc-bootloader|--model 2302 --lpc-bootloader"
)
# file name and --tab/--page options of every view
views=(
  "0-pairing|--tab pairingTab"
  "1-settings|--tab settingsTab"
  "2-color|--tab colorProcessingTab"
  "3-upgrade-wizard1|--tab upgradeTab --page wizardUpgradePage1"
  "3-upgrade-wizard2|--tab upgradeTab --page wizardUpgradePage2"
  "3-upgrade-advanced|--tab upgradeTab --page advancedUpdatePage"
  "4-screen-controls|--tab screenControlsTab"
  "5-frequency-presets|--tab 5"
  "6-status|--tab statusDebugTab"
  "6-status-typed|--tab statusDebugTab --send-message softwareversion --send-message currentsystemuptime --send-message corvelside"
  "7-about|--tab aboutTab"
  "8-logs|--tab logsTab"
)
# The Settings tab's region and channel dialogs, opened by their buttons once the radio has been read (the click
# comes 1.5 s before the grab; SETTLE_MS should leave the unit time to be read first), and the wired-pairing page,
# whose disabled tabs and "Pair Devices" show the disabled look.
dialog_views=(
  "9-region|--tab settingsTab --click selectRegionButton"
  "9-channels|--tab settingsTab --click selectFreqChannelsButton"
  "10-wired-pairing|--tab pairingTab --click wiredPairingModeButton"
)

list="$work/runs"
: >"$list"
for p in "${profiles[@]}"; do
  name="${p%%|*}"; opts="${p#*|}"
  if [ -n "${ONLY:-}" ] && ! grep -qE -- "$ONLY" <<<"$name"; then continue; fi
  mkdir -p "$out/$name"
  for v in "${views[@]}"; do
    file="${v%%|*}"; vopts="${v#*|}"
    echo "$out/$name/$file.png|$opts $vopts" >>"$list"
  done
  for v in "${dialog_views[@]}"; do
    file="${v%%|*}"; vopts="${v#*|}"
    echo "$out/$name/$file.png|$opts $vopts --click-after-ms $((settle > 1500 ? settle - 1500 : 0))" >>"$list"
  done
done

export simwindow package passphrase settle
render() {
  local png="${1%%|*}" opts="${1#*|}"
  # shellcheck disable=SC2086 # the options are words on purpose
  if ! QT_QPA_PLATFORM=offscreen "$simwindow" $opts --show-hidden-tabs --package "$package" \
      --setting "PackagePassphrase4K6=$passphrase" --screenshot "$png" --screenshot-after-ms "$settle" --grab-dialogs --boxes-to-stderr \
      >"${png%.png}.log" 2>&1; then
    echo "failed: $png (see ${png%.png}.log)" >&2
    return 1
  fi
}
export -f render
status=0
tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -I{} bash -c 'render "$1"' _ {} || status=1
echo "$(find "$out" -name '*.png' | wc -l) pictures in $out"
exit $status

#!/usr/bin/env bash
# Renders the main window for every unit profile and every tab (the hidden ones too, and the upgrade tab's three
# pages, with a package of the unit's own family loaded) into OUT_DIR/<profile>/<nn>-<tab>.png, with the test-only
# window program on the offscreen platform, and every dialog up at that moment into <nn>-<tab>-<class>.png beside it
# (message boxes are answered at once and written to the .log). Where a profile has them, also its setting dialogs
# opened by their buttons, a region write its radio refuses, its trace lines in the Logs tab, and every dialog the
# window makes on first use. Every press is one a user could make in that state: the window program fails a press
# on a button that is hidden or disabled. For looking at the whole window in one run after a change.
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

# A package of each family (tests/sim/simwindow/make_packages.py: the package reader's fixture script, Python's zlib
# and the openssl command line), with passphrases of their own handed to the window through its settings. Each
# profile loads its own family's package, chosen beside the load button as a user would.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
settings=()
while IFS= read -r line; do settings+=(--setting "$line"); done < <(python3 "$here/make_packages.py" "$work")
packages="$work"

# name|family|tags|options of every profile (a receiver's radio answers side 2; the window program's default is a
# transmitter's). The tags say which of the views below the profile shows: region (its region dialog, in technician
# mode, and a region write the radio refuses), channels (its channel dialog), traces (trace lines in the Logs tab),
# dialogs (every dialog the window makes on first use), wired (the wired-pairing page, whose disabled tabs and
# "Pair Devices" show the disabled look), typing (maintenance texts typed: not while the window holds
# the model selection for a unit it cannot name).
profiles=(
  "none|4k6|dialogs typing|--none"
  "725-1st-gen-rx|older|region typing|--model 725 --revision 3 --radio-side 2"
  "768-1st-gen-2k-tx|older|region channels typing|--model 768 --revision 2"
  "906-3rd-gen-tx|older|region typing|--model 906 --revision 3"
  "912-2nd-gen-rx|older|region typing|--model 912 --radio-side 2"
  "987-3rd-gen-rx|older|region typing|--model 987 --controller-version 2.31.0 --radio-side 2"
  "1937-vq-500-rx|older|region typing|--model 1937 --radio-side 2"
  "2102-4k-750-rx|4k6|traces typing|--model 2102 --radio-side 2"
  "2301-6-vq-tx|4k6|region traces typing wired|--model 2301"
  "2301-6-vq-tx-bridged-radio|4k6|traces typing|--model 2301 --controller-version 2.20.0"
  "2302-6-vq-rx|4k6|traces typing wired|--model 2302 --radio-side 2"
  "2302-6-vq-rx-radio-5.1.12|4k6|typing|--model 2302 --radio-side 2 --radio-version 5.1.12"
  "650-unknown-model|older|typing|--model 650 --serial 65000001 --revision 0"
  "radio-direct|older||--radio-direct"
  "xmega-dfu|older||--xmega-dfu"
  "2302-lpc-bootloader|4k6|typing|--model 2302 --lpc-bootloader"
)
# file name|tag|options of every view; the views of a tag show once the unit was read (its radio's version shown),
# each one once what it shows has come (--expect), and the others SETTLE_MS after start.
views=(
  "0-pairing||--tab pairingTab"
  "1-settings||--tab settingsTab"
  "2-color||--tab colorProcessingTab"
  "3-upgrade-wizard1||--tab upgradeTab --page wizardUpgradePage1"
  "3-upgrade-wizard2||--tab upgradeTab --page wizardUpgradePage2"
  "3-upgrade-advanced||--tab upgradeTab --page advancedUpdatePage"
  "4-screen-controls||--tab screenControlsTab"
  "5-frequency-presets||--tab 5"
  "6-status||--tab statusDebugTab"
  "6-status-typed|typing|--tab statusDebugTab --type softwareversion --type currentsystemuptime --type corvelside"
  "7-about||--tab aboutTab"
  "8-logs||--tab logsTab"
  "8-logs-traces|traces|--tab logsTab --traces 20 --tick traceLogPrintCheckBox --click appTraceFileBrowseBtn --click macTraceFileBrowseBtn --click traceLogStartBtn --expect logTextBrowser=APP:.*MAC:.*APP:.*MAC:"
  "9-region|region|--tab settingsTab --type enabletechnicianmode --click selectRegionButton --expect modal=."
  "9-region-refused|region|--tab statusDebugTab --radio-refuses region --type enabletechnicianmode --click selectRegionButton --click applyButton --expect console=Region.Setting.-.Failed"
  "9-channels|channels|--tab settingsTab --click selectFreqChannelsButton --expect modal=."
  "10-wired-pairing|wired|--tab pairingTab --click wiredPairingModeButton_2 --expect console=Wired.Pairing:.Device.Added"
)
dialogs=(SelectVornModelDialog serialRevHelpDialog OriginalVornModelSelectDialog OriginaVornResetlUpdateDialog
         ConfigFreqChannelsDialog Configuration apiconfiguration lyraxconfiguration osdnamedialog FanControlDialog
         AudioPhaseControlDialog highqualitymodedialog apihighqualitymodedialog uplinkmodedialog
         reconnectUSBcableDialog gen2PairInstructionsDialog gen3PairInstructionsDialog)
for d in "${dialogs[@]}"; do
  views+=("d-$d|dialogs|--show-dialog $d --expect dialog:$d=^shown\$")
done

list="$work/runs"
: >"$list"
for p in "${profiles[@]}"; do
  IFS='|' read -r name family tags opts <<<"$p"
  if [ -n "${ONLY:-}" ] && ! grep -qE -- "$ONLY" <<<"$name"; then continue; fi
  mkdir -p "$out/$name"
  # The unit was read once its radio's version shows (the fourth generation's in the "Radio" row).
  case "$family" in
    4k6) ready="component:Radio=current=[1-9]" ;;
    *) ready="component:Radio 1=current=[1-9]" ;;
  esac
  for v in "${views[@]}"; do
    IFS='|' read -r file tag vopts <<<"$v"
    if [ -n "$tag" ] && ! grep -qw -- "$tag" <<<"$tags"; then continue; fi
    steps=""
    [ -n "$tag" ] && [ "$tag" != dialogs ] && [ "$tag" != typing ] && steps="--wait-for|$ready|--click-after-ms|0|--click-gap-ms|500"
    echo "$out/$name/$file.png|$family|$opts $vopts|$steps" >>"$list"
  done
done

export simwindow packages settle
export settings_words="${settings[*]}"
render() {
  set -f # the options hold patterns, never file names
  local png family opts steps
  IFS='|' read -r png family opts steps <<<"$1"
  local extra=()
  # The --wait-for condition holds blanks: it travels as words separated by "|".
  [ -n "$steps" ] && IFS='|' read -r -a extra <<<"$steps"
  # shellcheck disable=SC2086 # the options are words on purpose
  # The wait comes first: the steps run in the order given.
  if ! QT_QPA_PLATFORM=offscreen "$simwindow" "${extra[@]}" $opts --show-hidden-tabs \
      --package "$packages/$family.bin" --package-family "$family" $settings_words \
      --screenshot "$png" --screenshot-after-ms "$settle" --grab-dialogs --boxes-to-stderr \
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

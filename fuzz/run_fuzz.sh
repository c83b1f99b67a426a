#!/usr/bin/env bash
# Runs one fuzz target for a while from its seed corpus, as the fuzz README describes.
# Usage: fuzz/run_fuzz.sh <build dir> <target> [seconds] [extra libFuzzer options...]
# New inputs go to <build dir>/runs/<target>/corpus (the seeds in fuzz/corpus/<target> are only read); crashes,
# leaks and undefined behaviour stop the run and leave the input in <build dir>/runs/<target>/; the log is
# <build dir>/runs/<target>/log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"; target="$2"; seconds="${3:-600}"; shift 2; shift || true
out="$build/runs/$target"
mkdir -p "$out/corpus"
dict=()
case "$target" in
  fuzz_packageinfo) dict=(-dict="$here/packageinfo.dict") ;;
  fuzz_flash_read|fuzz_lutfilesystem) dict=(-dict="$here/lutfs.dict") ;;
  fuzz_wrgb_reply|fuzz_controller_reads|fuzz_pairing_replies|fuzz_hid_bootloader|fuzz_component_uploads)
    dict=(-dict="$here/wrgb.dict") ;;
  fuzz_analytics_cache) dict=(-dict="$here/analytics.dict") ;;
  fuzz_version_text) dict=(-dict="$here/version.dict") ;;
  fuzz_lyrax_reader|fuzz_lyrax_burning) dict=(-dict="$here/lyrax.dict") ;;
  fuzz_lyrax_tunnel) dict=(-dict="$here/tunnel.dict") ;;
  fuzz_trace_dictionary|fuzz_trace_format) dict=(-dict="$here/trace.dict") ;;
  fuzz_lut_readers) dict=(-dict="$here/lut.dict") ;;
  fuzz_maintenance_text) dict=(-dict="$here/maintenance.dict") ;;
  fuzz_download_reply) dict=(-dict="$here/download.dict") ;;
  fuzz_settings_file) dict=(-dict="$here/settings.dict") ;;
  fuzz_radio_images|fuzz_radio_script|fuzz_radio_upgrades) dict=(-dict="$here/radio.dict") ;;
esac
leaks=()
if [ "$target" = fuzz_packageinfo ]; then
  # Qt 5.15's QJsonDocument::fromJson leaks the earlier value of a repeated object key (inside Qt, not ours): the
  # leak check would stop the run at the first such input, and the leaked memory grows the process past the 2 GB
  # limit in about ten minutes. So no leak check here, and fork mode: short-lived child processes that each start
  # with a clean heap (fuzz_package covers the package code's own leaks).
  leaks=(-detect_leaks=0 -fork=1)
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
# The worker's debug lines (a read time-out on nearly every input) would fill the log and slow the run.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-*.debug=false}"
cd "$out"
exec "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/" \
  "${dict[@]}" "${leaks[@]}" "$@" "$out/corpus" "$here/corpus/$target" > "$out/log" 2>&1

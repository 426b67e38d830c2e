#!/usr/bin/env bash
# tarvel.exe under wine, used as a person would: a simulated KELDA517
# (tarvel-sim, built for this machine) on a pseudo-terminal mapped to COM5,
# window_flow.exe choosing COM5, pressing "Update Firmware", typing the path
# of a 64 KiB image and pressing OK on "Update successful!". Passes when the
# simulator received exactly the image. Pictures go to SHOTDIR.
#   window_flow.sh TARVEL.EXE WINDOW_FLOW.EXE TARVEL-SIM SHOTDIR WINEPREFIX
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tarvel=$1 flow=$2 sim=$3 shots=$4 prefix=$5
[[ -x $sim ]] || { echo "window_flow: no tarvel-sim at $sim (build the Linux tree first)" >&2; exit 1; }
mkdir -p "$shots"
work=$(mktemp -d)
simpid=
cleanup() {
  [[ -n $simpid ]] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  "$top/scripts/wine" --prefix "$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 65536 /dev/urandom >"$work/image.bin"
"$sim" --model KELDA517 --no-register --quiet --firmware-out="$work/received.bin" >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 100); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
pty=$(head -1 "$work/sim.out")
[[ -c $pty ]] || { echo "window_flow: the simulator gave no pseudo-terminal" >&2; cat "$work/sim.err" >&2; exit 1; }
# A pty rejects a configuration whose only change is the parity; start from a known one.
stty -F "$pty" sane

winpath() { echo "Z:${1//\//\\}"; }
# A prefix of this test's own, its wine server stopped, so that the port
# mapping is read when the server starts.
"$top/scripts/wine" --prefix "$prefix" wineserver -k 2>/dev/null || true
export PREFIX=$prefix PTY=$pty TARVEL=$tarvel FLOW=$flow
export IMAGE=$(winpath "$work/image.bin") SHOTS=$(winpath "$shots")
"$top/scripts/wine-display" --shell '
  "$WINE" --prefix "$PREFIX" --map COM5="$PTY" wineboot >/dev/null 2>&1
  # No window manager here: wine draws the frames and captions itself.
  "$WINE" --prefix "$PREFIX" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  "$WINE" --prefix "$PREFIX" "$TARVEL" &
  app=$!
  rc=0
  "$WINE" --prefix "$PREFIX" "$FLOW" COM5 "$IMAGE" "$SHOTS" || rc=$?
  for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill $app 2>/dev/null || true
  exit $rc'

for _ in $(seq 100); do [[ -s $work/received.bin ]] && break; sleep 0.1; done
cmp "$work/image.bin" "$work/received.bin"
echo "window_flow: the simulated KELDA517 received the 64 KiB image byte for byte"

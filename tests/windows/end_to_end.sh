#!/usr/bin/env bash
# tarvel-cli.exe under wine against tarvel-sim (native, on a pseudo-terminal),
# the pseudo-terminal mapped to a COM port of wine's: one run of the tool as a
# technician would start it on Windows, checked by its output, exit status and
# the files on both sides.
#   end_to_end.sh SCENARIO SIM CLI_EXE WINE_PREFIX COM_NUMBER
# Wine runs only through scripts/wine (every /dev/ttyS* is /dev/null there);
# COM_NUMBER is 5 or more.
set -euo pipefail
scenario=$1 sim=$2 cli=$3 prefix=$4 com=COM$5
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-e2e-$scenario.XXXXXX")
sim_pid= pty=
finish() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
# A run stopped from outside (Ctrl-C, ctest's time-out) still ends its simulator.
trap 'exit 130' INT
trap 'exit 143' TERM HUP
fail() { echo "FAILED ($scenario): $*" >&2; exit 1; }

# start_sim MODEL ARGS...: the simulator on a new pseudo-terminal, in $pty.
start_sim() {
  "$sim" --model "$1" --quiet --no-register "${@:2}" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [[ -n $pty ]] && return 0
    sleep 0.1
  done
  fail "tarvel-sim printed no pseudo-terminal: $(cat "$work/sim.err")"
}

# stop_sim: ends the simulator, which writes the files it was asked to keep.
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=
}

# run_cli EXPECTED-STATUS ARGS...: tarvel-cli.exe on the mapped port; its
# output in $out.
run_cli() {
  local expected=$1; shift
  local status=0 map=()
  [[ -n $pty ]] && map=(--map "$com=$pty")
  echo "> wine tarvel-cli.exe --port $com --quiet $*"
  out=$(cd "$work" && "$top/scripts/wine" --prefix "$prefix" "${map[@]}" \
          "$cli" --port "$com" --quiet "$@" 2>&1) || status=$?
  printf '%s\n' "$out"
  [[ $status -eq $expected ]] || fail "exit status $status, expected $expected"
}

expect_text() { grep -qF -- "$1" <<<"$out" || fail "no \"$1\" in the output"; }

# pattern FILE BYTES: random bytes.
pattern() { head -c "$2" /dev/urandom >"$1"; }

case $scenario in
  serial-number-read)
    start_sim KELDA517 --serial 51734
    run_cli 0 serial-number
    expect_text 51734
    ;;
  serial-number-set)
    start_sim KELDA518 --serial 10000 --serial-out "$work/serial.txt"
    run_cli 0 --device KELDA518 serial-number 40404
    stop_sim
    [[ $(cat "$work/serial.txt") == 40404* ]] || fail "the instrument holds $(cat "$work/serial.txt")"
    ;;
  update-firmware)
    pattern "$work/firmware.bin" 65536
    start_sim KELDA517 --firmware-out "$work/received.bin"
    run_cli 0 update-firmware firmware.bin
    expect_text "Update successful!"
    stop_sim
    cmp "$work/firmware.bin" "$work/received.bin" || fail "the instrument received other bytes"
    ;;
  read-eeprom)
    pattern "$work/eeprom.bin" 32768
    start_sim KELDA517 --eeprom "$work/eeprom.bin"
    run_cli 0 read-eeprom backup.bin
    expect_text "EEPROM Data received"
    cmp "$work/eeprom.bin" "$work/backup.bin" || fail "the back-up differs from the instrument's EEPROM"
    ;;
  calibration)
    printf 'Calibration KELDA517\r\nGain 1.0042\r\nOffset -0.0031\r\n' >"$work/cal.txt"
    start_sim KELDA517 --calibration "$work/cal.txt"
    run_cli 0 calibration report.txt
    expect_text "Cal Data received"
    cmp "$work/cal.txt" "$work/report.txt" || fail "the report differs from what the instrument sent"
    ;;
  update-linux|update-linux-streaming)
    # The boot loader and then the kernel image by YMODEM at 115200 8N1: the
    # board asks with 'C' (an answer awaited per block), or streaming with 'G'.
    pattern "$work/tlv_vmlinux.bin" 300000
    mode=()
    [[ $scenario == update-linux-streaming ]] && mode=(--streaming)
    start_sim MPEG4DECODER "${mode[@]}" --image-out "$work/image.bin"
    run_cli 0 --device MPEG4DECODER --yes update-linux tlv_vmlinux.bin
    expect_text "Downloading successful!"
    stop_sim
    cmp "$work/tlv_vmlinux.bin" "$work/image.bin" || fail "the board received other bytes"
    grep -qx "address=0xf0800000" "$work/image.bin.info" || fail "the board was given another address"
    ;;
  no-port)
    # A COM port that no run maps (mappings stay in the prefix): the boxes
    # and exit status 1.
    pty= com=COM199
    run_cli 1 serial-number
    expect_text "Can't open com port"
    ;;
  *) fail "unknown scenario" ;;
esac
echo "PASSED ($scenario)"

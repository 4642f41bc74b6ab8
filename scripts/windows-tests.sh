#!/usr/bin/env bash
# Builds the Windows tree with mingw-w64 (x86_64) and runs the Windows tests under
# Wine in a fresh prefix, inside a private network namespace (the stand-in of
# Tavrin Desktop listens on the fixed port 127.0.0.1:36523).
#
#   scripts/windows-tests.sh <linux build dir> [<windows build dir>]
#
# The Linux build dir provides the stand-in (<dir>/standin/tavrin-desktop-standin).
# The Windows build dir defaults to build-win in the source tree. The last line of
# output is "N passed, N failed"; the exit status is non-zero on any failure.

set -u

repo=$(cd "$(dirname "$0")/.." && pwd)

find_tool() {
  for candidate in "$@"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
    if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
  done
  return 1
}

# ---------------------------------------------------------------------------
# Inside the network namespace: fresh prefix, the tests, clean-up.
# ---------------------------------------------------------------------------
# State shared with the clean-up, which also runs when the suite is interrupted.
work=""
wine=""
wineserver=""
standin_pid=""
relay_pid=""

finish() {
  trap - EXIT INT TERM
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null; fi
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; fi
  if [ -n "$wineserver" ] && [ -n "$work" ]; then
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
  fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
  relay_pid=""
  standin_pid=""
  work=""
}

run_suite() {
  local linux_build=$1 win_build=$2
  local bin=$win_build/tests/windows
  local dll=$win_build/pkcs11/tavrin-p11.dll
  local standin=$linux_build/standin/tavrin-desktop-standin
  wine=$(find_tool /usr/lib/wine/wine64 wine64 wine) || { echo "wine64 not found"; echo "0 passed, 1 failed"; return 1; }
  wineserver=$(find_tool /usr/lib/wine/wineserver wineserver) || { echo "wineserver not found"; echo "0 passed, 1 failed"; return 1; }

  work=$(mktemp -d /tmp/tavrin-wine.XXXXXX)
  trap finish EXIT
  trap 'finish; exit 130' INT TERM
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  passed=0
  failed=0

  winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
  hex_of() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }

  # Runs one test program; counts its CASE lines and insists on its RESULT line.
  run_program() {
    local label=$1; shift
    local out=$work/$label.out
    echo "== $label"
    timeout 180 "$wine" "$@" >"$out" 2>"$work/$label.err"
    tr -d '\r' <"$out" >"$out.txt"
    sed 's/^/   /' "$out.txt"
    local case_pass case_fail
    case_pass=$(grep -c '^CASE .*: PASS$' "$out.txt")
    case_fail=$(grep -c '^CASE .*: FAIL$' "$out.txt")
    passed=$((passed + case_pass))
    failed=$((failed + case_fail))
    if ! grep -q '^RESULT .*: \(PASS\|FAIL\) ' "$out.txt"; then
      echo "   $label ended without its result line (crash or time-out); stderr:"
      sed 's/^/     /' "$work/$label.err" | tail -20
      failed=$((failed + 1))
    elif grep -q '^RESULT .*: FAIL ' "$out.txt" && [ "$case_fail" -eq 0 ]; then
      failed=$((failed + 1))
    fi
  }

  # Whether a program's run failed only through Wine's internal error 1359: its RESULT
  # line says FAIL, at least one case failed, and in every failed case the first failed
  # check shows the error ("error 1359" or "Error: 1359"); the failures after it in that
  # case follow from it. A real failure before the error, or a failed case without a
  # failed check, is not excused. The rule lives in wine-error-1359.awk, tested in
  # tests/scripts/ on planted outputs.
  failed_only_with_wine_error_1359() {
    awk -f "$repo/scripts/wine-error-1359.awk" "$1"
  }

  # Runs a test program that starts processes a second time when its first run failed
  # only through Wine's internal error 1359: Wine now and then fails a process start
  # with it, which has nothing to do with the code under test. Any other failure counts.
  run_program_retrying_once() {
    local label=$1
    local before_passed=$passed before_failed=$failed
    run_program "$@"
    if [ "$failed" -gt "$before_failed" ] && failed_only_with_wine_error_1359 "$work/$label.out.txt"; then
      echo "   $label: retry, the first run failed only with Wine's internal error 1359" \
           "(its failures stay in the log above and are not counted)"
      passed=$before_passed
      failed=$before_failed
      run_program "$@"
    fi
  }

  # One shell-level check, counted like a case.
  check() {
    local name=$1; shift
    if "$@" >"$work/check.out" 2>&1; then
      echo "   CASE $name: PASS"; passed=$((passed + 1))
    else
      echo "   CASE $name: FAIL"; sed 's/^/     /' "$work/check.out"; failed=$((failed + 1))
    fi
  }

  # Signatures written by the host, verified with openssl against the certificates.
  verify_signatures() {
    local folder=$1 label=$2 count=0
    for cert in "$folder"/*.cert.der; do
      [ -e "$cert" ] || continue
      local key=${cert%.cert.der}
      openssl x509 -inform DER -in "$cert" -pubkey -noout >"$key.pub.pem" 2>/dev/null
      check "$label/openssl verifies $(basename "$key")" \
        openssl dgst -sha256 -verify "$key.pub.pem" -signature "$key.sig" "$folder/message.bin"
      count=$((count + 1))
    done
    check "$label/signatures written for both demo keys" test "$count" -ge 2
  }

  echo "== Wine prefix $WINEPREFIX"
  # One wineserver for the whole run: left to itself it exits whenever no program
  # runs, and a program starting in that moment loses its connection.
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p
  "$wine" wineboot -i >/dev/null 2>&1
  # Without this a crashing program may end as if nothing happened.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d false /f >/dev/null 2>&1

  run_program transport "$bin/transport_test.exe"
  run_program_retrying_once launcher "$bin/launcher_test.exe"
  run_program_retrying_once launcher_packaged "$bin/launcher_packaged_test.exe"
  run_program_retrying_once log_location "$bin/log_location_test.exe"

  # The process name, under a plain name and under one with characters outside ASCII.
  mkdir -p "$work/names"
  for name in 'plain-name.exe' 'prøcess-名前-τεστ.exe'; do
    cp "$bin/process_name_probe.exe" "$work/names/$name"
    run_program "process_name[$name]" "$work/names/$name" "$(hex_of "$name")"
  done
  # A path longer than the 260 units the name is read into, cut inside the file name:
  # the name is the file name's beginning, 259 units into the path (the system ends
  # the cut text with a terminator) or 260 (it does not, as Wine does).
  local deep=$work/names/long
  while [ ${#deep} -lt 220 ]; do deep=$deep/segment-0123456789; done
  mkdir -p "$deep"
  local long_exe=$deep/process-name-cut-by-the-system-buffer-0123456789abcdefghij.exe
  cp "$bin/process_name_probe.exe" "$long_exe"
  local long_path cut_259 cut_260
  long_path=$(winpath "$long_exe")
  cut_259=${long_path:0:259}
  cut_260=${long_path:0:260}
  run_program "process_name[path of ${#long_path} characters]" "$long_exe" --cut \
    "$(hex_of "${cut_259##*\\}")" "$(hex_of "${cut_260##*\\}")"

  # The provider registration tool: its commands against a file-backed fake of CNG's
  # configuration, -stop against real processes, the shipped build's imports, its text
  # redirected and on a console.
  local register_bin=$win_build/register
  run_program_retrying_once register "$register_bin/tests/register_test.exe" \
    "$(winpath "$register_bin/Bramor.Nolt.Register.exe")" "$(winpath "$register_bin/tests/register_fake_cng_tool.exe")" \
    "$(winpath "$register_bin/tests/register_idle_program.exe")" \
    "$(winpath "$register_bin/tests/register_console_screen.exe")"

  # A host that calls ExitProcess while its threads are busy in either DLL: each of
  # its runs has a few seconds to end, and a run that hangs fails.
  run_program busy_exit "$bin/busy_exit_host.exe" "$(winpath "$win_build/ksp/Tavrin.Ksp.dll")" "$(winpath "$dll")"

  # End to end: the stand-in on TCP, the relay on the pipe, the module in a host.
  if [ ! -x "$standin" ]; then
    echo "== stand-in missing: $standin (build the Linux tree's target tavrin-desktop-standin)"
    failed=$((failed + 1))
  elif [ ! -f "$dll" ]; then
    echo "== module missing: $dll"
    failed=$((failed + 1))
  else
    mkdir -p "$work/standin" "$work/e2e-pipe" "$work/e2e-self-start"
    "$standin" --data-dir "$work/standin" --port 36523 >"$work/standin.out" 2>"$work/standin.err" &
    standin_pid=$!
    for _ in $(seq 1 300); do
      [ -s "$work/standin/standin.pid" ] && break
      sleep 0.1
    done
    check "e2e/stand-in listening" test -s "$work/standin/standin.pid"

    "$wine" "$bin/tavrin_pipe_relay.exe" >"$work/relay.out" 2>"$work/relay.err" &
    relay_pid=$!
    run_program e2e-pipe "$bin/p11_host.exe" "$(winpath "$dll")" "$(winpath "$work/e2e-pipe")" --wait-for-pipe
    verify_signatures "$work/e2e-pipe" e2e-pipe
    kill "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    relay_pid=""

    # The pipe absent: the module starts the relay installed as Tavrin Desktop.
    run_program e2e-self-start "$bin/p11_host.exe" "$(winpath "$dll")" "$(winpath "$work/e2e-self-start")" \
      --self-start "$(winpath "$bin/tavrin_pipe_relay.exe")"
    verify_signatures "$work/e2e-self-start" e2e-self-start
  fi

  # The key storage provider, driven by a CNG stand-in of our own (ksp_host) against
  # the stand-in started above: through the relay, then through the provider's own
  # start of Tavrin Desktop. Every signature is verified once more with openssl.
  verify_ksp_signatures() {
    local folder=$1 label=$2 expected=$3 count=0
    for sig in "$folder"/*.sig; do
      [ -e "$sig" ] || continue
      local name hash key_id
      name=$(basename "$sig" .sig)
      key_id=${name%%.*}
      hash=${name#*.}; hash=${hash%%.*}
      openssl x509 -inform DER -in "$folder/$key_id.cert.der" -pubkey -noout >"$folder/$key_id.pub.pem" 2>/dev/null
      check "$label/openssl verifies $name" \
        openssl dgst "-$hash" -verify "$folder/$key_id.pub.pem" -signature "$sig" "$folder/message.bin"
      count=$((count + 1))
    done
    check "$label/$expected signatures written" test "$count" -eq "$expected"
  }
  local ksp_dll=$win_build/ksp/Tavrin.Ksp.dll
  if [ ! -f "$ksp_dll" ]; then
    echo "== key storage provider missing: $ksp_dll"
    failed=$((failed + 1))
  elif [ -z "$standin_pid" ]; then
    echo "== key storage provider: no stand-in running"
    failed=$((failed + 1))
  else
    mkdir -p "$work/ksp-pipe" "$work/ksp-self-start"
    "$wine" "$bin/tavrin_pipe_relay.exe" >"$work/ksp-relay.out" 2>"$work/ksp-relay.err" &
    relay_pid=$!
    run_program ksp-pipe "$bin/ksp_host.exe" "$(winpath "$ksp_dll")" "$(winpath "$work/ksp-pipe")" \
      "$(winpath "$work/standin")" "$(winpath "$work/standin.err")" --wait-for-pipe
    verify_ksp_signatures "$work/ksp-pipe" ksp-pipe 16
    kill "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    relay_pid=""
    run_program ksp-self-start "$bin/ksp_host.exe" "$(winpath "$ksp_dll")" "$(winpath "$work/ksp-self-start")" \
      "$(winpath "$work/standin")" "$(winpath "$work/standin.err")" --self-start "$(winpath "$bin/tavrin_pipe_relay.exe")"
    verify_ksp_signatures "$work/ksp-self-start" ksp-self-start 1
  fi

  finish
  if [ "$passed" -eq 0 ]; then
    echo "== no case passed: the run tested nothing"
    failed=$((failed + 1))
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

if [ "${1:-}" = "--inside-netns" ]; then
  shift
  run_suite "$@"
  exit $?
fi

# ---------------------------------------------------------------------------
# Outside: build, then re-run this script in a private network namespace.
# ---------------------------------------------------------------------------
if [ $# -lt 1 ]; then
  echo "usage: $0 <linux build dir> [<windows build dir>]" >&2
  exit 2
fi
linux_build=$(cd "$1" 2>/dev/null && pwd) || { echo "no such directory: $1" >&2; echo "0 passed, 1 failed"; exit 1; }
win_build=${2:-$repo/build-win}
mkdir -p "$win_build"
win_build=$(cd "$win_build" && pwd)

echo "== building the Windows tree in $win_build"
if ! cmake -S "$repo" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTAVRIN_ARCH_TAG=x64 >"$win_build/configure.log" 2>&1 ||
   ! cmake --build "$win_build" -j8 >"$win_build/build.log" 2>&1; then
  echo "the Windows build failed; see $win_build/configure.log and $win_build/build.log"
  tail -30 "$win_build/build.log" 2>/dev/null
  echo "0 passed, 1 failed"
  exit 1
fi

exec "$repo/tests/run-in-netns.sh" bash "$0" --inside-netns "$linux_build" "$win_build"

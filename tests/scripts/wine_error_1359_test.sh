#!/usr/bin/env bash
# The rule by which scripts/windows-tests.sh runs a failed Windows test program a
# second time (scripts/wine-error-1359.awk), run on planted program outputs.
#
#   tests/scripts/wine_error_1359_test.sh [<checker command...>]
#
# The checker is given the output file as its last argument and must exit 0 (retry)
# or 1 (the failures count); any other status is a fault of its own. By default it is
# the project's rule.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  set -- awk -f "$here/../../scripts/wine-error-1359.awk"
fi
checker=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0
run=0

# expect retry|count <what the output shows>   (the output on standard input)
expect() {
  local want=$1 name=$2 status want_status
  run=$((run + 1))
  cat >"$scratch/out.txt"
  "${checker[@]}" "$scratch/out.txt"
  status=$?
  if [ "$want" = retry ]; then want_status=0; else want_status=1; fi
  if [ "$status" -ne "$want_status" ]; then
    local got=count
    [ "$status" -eq 0 ] && got=retry
    [ "$status" -gt 1 ] && got="exit status $status"
    echo "FAIL: $name: expected $want, got $got"
    faults=$((faults + 1))
  else
    echo "ok:   $name"
  fi
}

expect retry "the first failed check shows error 1359, the failures after it say anything" <<'EOF'
starting the probe
  check failed: the probe started, error 1359
  check failed: the started program recorded its command line
  check failed: exception: no such file
CASE launcher/starts the program: FAIL
RESULT launcher: FAIL (1 cases, 1 failed)
EOF

expect retry "the spelling 'Error: 1359', several failed cases each first showing it, passes between" <<'EOF'
CASE launcher/plain: PASS
  check failed: standard error: got '[tryLaunchAppExe] Failed to start application. Error: 1359', expected ''
  check failed: exit code: got '1', expected '0'
CASE launcher/quoted path: FAIL
some text the program prints, error 42
CASE launcher/spaces: PASS
  check failed: the idle programs started, Error: 1359 (internal)
CASE launcher/stop: FAIL
RESULT launcher: FAIL (4 cases, 2 failed)
EOF

expect count "a real failure before the error 1359 in the same case" <<'EOF'
  check failed: the written record: got 'a', expected 'b'
  check failed: the second process started, error 1359
CASE log_location/second process: FAIL
RESULT log_location: FAIL (1 cases, 1 failed)
EOF

expect count "one failed case only with error 1359, another with a real failure" <<'EOF'
  check failed: the probe started, error 1359
CASE launcher/first: FAIL
  check failed: the failure carries the system's error: 0
CASE launcher/second: FAIL
RESULT launcher: FAIL (2 cases, 2 failed)
EOF

expect count "error 13590 is another error" <<'EOF'
  check failed: the probe started, error 13590
CASE launcher/starts the program: FAIL
RESULT launcher: FAIL (1 cases, 1 failed)
EOF

expect count "error 1359 outside the check lines, the first failed check a real failure" <<'EOF'
[tryLaunchAppExe] Failed to start application. Error: 1359
  check failed: the started program recorded its command line
CASE launcher/starts the program: FAIL
RESULT launcher: FAIL (1 cases, 1 failed)
EOF

expect count "a failed case without any failed check" <<'EOF'
exception: CreateProcess failed, error 1359
CASE launcher/starts the program: FAIL
RESULT launcher: FAIL (1 cases, 1 failed)
EOF

expect count "error 1359 in a passed case does not carry over to the next failed one" <<'EOF'
note: error 1359 seen and recovered
CASE launcher/first: PASS
  check failed: the probe installed
CASE launcher/second: FAIL
RESULT launcher: FAIL (2 cases, 1 failed)
EOF

expect count "the RESULT line says PASS" <<'EOF'
  check failed: the probe started, error 1359
CASE launcher/starts the program: FAIL
RESULT launcher: PASS (1 cases, 0 failed)
EOF

expect count "RESULT FAIL without a failed case" <<'EOF'
  check failed: the probe started, error 1359
RESULT launcher: FAIL (0 cases, 0 failed)
EOF

expect count "no RESULT line (the program crashed)" <<'EOF'
  check failed: the probe started, error 1359
CASE launcher/starts the program: FAIL
EOF

echo "$run cases, $faults wrong"
[ "$faults" -eq 0 ]

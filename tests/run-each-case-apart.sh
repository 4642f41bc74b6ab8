#!/bin/sh
# Runs every case of a GoogleTest program as a process of its own, each in a
# network namespace of its own: for programs whose cases keep process-wide
# state and each need Tavrin Desktop's fixed port to themselves.
#
#   tests/run-each-case-apart.sh <test program> [arguments for every case...]
#
# The cases come from the program's own list, so a case added or renamed runs
# under its name. A program that lists no case fails, and so does every run
# that does not pass exactly the one case it selected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift

# "--gtest_list_tests" prints each suite as "Suite." and its cases indented below it.
cases=$("$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } /^  [^ ]/ { print suite $1 }') || {
  echo "$program could not list its cases"
  exit 1
}
if [ -z "$cases" ]; then
  echo "$program lists no case: nothing would be tested"
  exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
run=0
failed=0
for case in $cases; do
  "$here/run-in-netns.sh" "$program" --gtest_filter="$case" "$@" >"$out" 2>&1
  status=$?
  cat "$out"
  run=$((run + 1))
  if [ "$status" -ne 0 ]; then
    echo "== $case: FAILED (exit status $status)"
    failed=$((failed + 1))
  elif ! grep -q '^\[  PASSED  \] 1 test\.$' "$out"; then
    echo "== $case: FAILED (the run did not pass exactly this one case)"
    failed=$((failed + 1))
  fi
done
echo "== $program: $run cases, each in a process of its own; $failed failed"
[ "$failed" -eq 0 ]

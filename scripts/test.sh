#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:
#   1. the normal build and its whole CTest suite (unit tests, stand-in, real PKCS#11 hosts),
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. the concurrency tests built with ThreadSanitizer,
#   4. each libFuzzer target for a short, bounded run,
#   5. the Windows build (mingw-w64) and its tests under Wine.
# Ends with one line "N passed, N failed" counting the stages.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TAVRIN_TEST_OUT:-$root/build-test}"
jobs="$(nproc 2>/dev/null || echo 4)"

bash "$root/scripts/setup.sh" || exit 1

passed=0
failed=0
failed_stages=()

stage() {  # stage <name> <command...>
  local name="$1"; shift
  echo
  echo "=== $name ==="
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_stages+=("$name")
  fi
}

build() {  # build <dir> <cmake args...>
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  # A warning may mean tests left out (under CI=true that stops the configure step instead).
  sed -n '/^CMake Warning/,/^$/p' "$dir.configure.log"
  cmake --build "$dir" -j "$jobs" 2>&1 | tail -n 5
  return "${PIPESTATUS[0]}"
}

suite() {  # suite <dir> [ctest args...]
  local dir="$1"; shift
  # A stage whose selection finds no test fails instead of passing on nothing.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --timeout 300 "$@"
}

mkdir -p "$out"
stage "build"                  build "$out/plain" -DTAVRIN_BUILD_BENCH=ON
stage "tests"                  suite "$out/plain"
stage "build (ASan+UBSan)"     build "$out/asan" -DTAVRIN_SANITIZE=address,undefined -DTAVRIN_BUILD_BENCH=OFF
stage "tests (ASan+UBSan)"     suite "$out/asan"
stage "build (TSan)"           build "$out/tsan" -DTAVRIN_SANITIZE=thread -DTAVRIN_BUILD_BENCH=OFF
stage "concurrency (TSan)"     suite "$out/tsan" -L concurrency
stage "build (fuzzers)"        build "$out/fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVRIN_FUZZ=ON -DTAVRIN_BUILD_BENCH=OFF
stage "fuzzers"                suite "$out/fuzz" -L fuzz
stage "Windows under Wine"     bash "$root/scripts/windows-tests.sh" "$out/plain" "$out/windows"

echo
if [ "$failed" -gt 0 ]; then
  echo "failed stages: ${failed_stages[*]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

# Shared fixture of the host tests; sourced, not run.
#
#   source lib.sh
#   hosts_setup <path of libtavrin-p11.so> <path of tavrin-desktop-standin>
#
# hosts_setup makes a private work folder, starts the stand-in on a data folder
# inside it (which creates the demo keys), waits until it listens, and points
# TMPDIR (and so the module's log folder "$TMPDIR/Tavrin Desktop") and HOME
# into the work folder. On exit the stand-in is stopped, the module's log and
# the stand-in's output are shown if anything failed, and the folder is removed
# (kept when TAVRIN_KEEP_WORK is set).
#
# Environment read:
#   TAVRIN_HOST_PRELOAD  library to preload into every host program (the
#                        sanitizer runtime when the module is instrumented)
#   TAVRIN_KEEP_WORK     keep the work folder for inspection
#
# Host programs are run through `host` so that the preload reaches them and
# nothing else. Checks are counted; the script's exit status is 1 when any
# check failed.

set -uo pipefail

MODULE=""
STANDIN=""
WORK=""
DATA=""
OUT=""
STANDIN_PID=""
DEMO_KEY="demo-rsa2048"
DEMO_KEY2="demo-rsa3072"
DEMO_LABEL="Alice Example (0A1B2C)"
DEMO_LABEL2="Bob Example"
TOKEN_LABEL="Tavrin Desktop"

_hosts_checks=0
_hosts_failures=0
_hosts_name="$(basename "$0" .sh)"

# ---------------------------------------------------------------- reporting

pass() { _hosts_checks=$((_hosts_checks + 1)); echo "ok - $*"; }

fail() {
  _hosts_checks=$((_hosts_checks + 1))
  _hosts_failures=$((_hosts_failures + 1))
  echo "FAIL - $*"
}

# Stops the test at once; for steps that later checks cannot do without.
die() {
  fail "$*"
  exit 1
}

# show <file>: prints a captured output, indented, for a failing check.
show() {
  [ -f "$1" ] || { echo "    (no output file $1)"; return; }
  sed -e 's/^/    | /' "$1" | head -n 80
}

# check <description> <command...>: passes when the command succeeds.
check() {
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# expect_in <file> <text> [description]: the captured output holds the text.
expect_in() {
  local file="$1" text="$2" what="${3:-output of $(basename "$1") contains \"$2\"}"
  if grep -qF -- "$text" "$file"; then
    pass "$what"
  else
    fail "$what"
    show "$file"
  fi
}

# expect_not_in <file> <text> [description]
expect_not_in() {
  local file="$1" text="$2" what="${3:-output of $(basename "$1") lacks \"$2\"}"
  if grep -qF -- "$text" "$file"; then
    fail "$what"
    show "$file"
  else
    pass "$what"
  fi
}

# expect_same_file <expected> <actual> <description>: byte for byte.
expect_same_file() {
  if [ -s "$1" ] && cmp -s "$1" "$2"; then
    pass "$3"
  else
    fail "$3"
    cmp "$1" "$2" 2>&1 | sed -e 's/^/    | /'
  fi
}

# ---------------------------------------------------------------- host programs

# host <program> [args...]: runs a program that loads the module.
host() {
  if [ -n "${TAVRIN_HOST_PRELOAD:-}" ]; then
    LD_PRELOAD="$TAVRIN_HOST_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}" \
      ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$@"
  else
    "$@"
  fi
}

# run_host <name> <program> [args...]: runs a host program with stdout and
# stderr captured in $OUT/<name>.txt; passes if it exits 0, else fails and
# shows the output. Returns the program's status.
run_host() {
  local name="$1"; shift
  local status=0
  host "$@" >"$OUT/$name.txt" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    pass "$name: $(basename "$1") exits 0"
  else
    fail "$name: $(basename "$1") exits $status"
    show "$OUT/$name.txt"
  fi
  return "$status"
}

# need <program...>: stops the test when a host program is missing.
need() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || die "host program $p is installed (scripts/setup.sh installs it)"
  done
}

# ---------------------------------------------------------------- data helpers

# hex_of <text>: lower-case hex of the text's bytes (a CKA_ID for pkcs11-tool).
hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# url_escape <text>: percent-encodes a text for a pkcs11: URI path attribute.
url_escape() {
  local s="$1" out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c="${s:i:1}"
    case "$c" in
      [A-Za-z0-9._~-]) out+="$c" ;;
      *) out+="$(printf '%%%02X' "'$c")" ;;
    esac
  done
  printf '%s' "$out"
}

# cert_pem <keyId>: the stand-in's certificate file of a key.
cert_pem() { printf '%s' "$DATA/$1.cert.pem"; }

# cert_der <keyId> <out>: the stand-in's certificate as DER.
cert_der() { openssl x509 -in "$(cert_pem "$1")" -outform DER -out "$2"; }

# public_key <keyId> <out>: the certificate's public key as PEM.
public_key() { openssl x509 -in "$(cert_pem "$1")" -noout -pubkey >"$2"; }

# digest_info_sha256 <file> <out>: DER DigestInfo { sha256, SHA-256(file) }.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/digest-info.sh"

# module_log_files: the module's log files (one per day).
module_log_files() { ls "$TMPDIR/Tavrin Desktop/"*.log 2>/dev/null; }

# ---------------------------------------------------------------- stand-in

_hosts_stop_standin() {
  local pids=() pid
  [ -n "$STANDIN_PID" ] && pids+=("$STANDIN_PID")
  # A stand-in that the module itself started (when ours had gone) wrote its
  # pid into the same data folder.
  if [ -n "$DATA" ] && [ -f "$DATA/standin.pid" ]; then
    pid="$(tr -dc '0-9' <"$DATA/standin.pid")"
    [ -n "$pid" ] && [ "$pid" != "$STANDIN_PID" ] && pids+=("$pid")
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  STANDIN_PID=""
}

_hosts_exit() {
  local status=$?
  [ "$_hosts_failures" -gt 0 ] && status=1
  _hosts_stop_standin
  if [ "$status" -ne 0 ] && [ -n "$WORK" ]; then
    echo "---- stand-in output (last lines)"
    tail -n 30 "$WORK/standin.log" 2>/dev/null | sed -e 's/^/    | /'
    echo "---- module log (last lines)"
    local f
    for f in "$WORK/Tavrin Desktop/"*.log; do
      [ -f "$f" ] && tail -n 60 "$f" | sed -e 's/^/    | /'
    done
  fi
  if [ -n "$WORK" ]; then
    if [ -n "${TAVRIN_KEEP_WORK:-}" ]; then
      echo "work folder kept: $WORK"
    else
      rm -rf "$WORK"
    fi
  fi
  echo "$_hosts_name: $((_hosts_checks - _hosts_failures)) passed, $_hosts_failures failed"
  exit "$status"
}

# standin_wait_listening: waits until the stand-in has written its pid file,
# which it does once it listens.
standin_wait_listening() {
  local i
  for i in $(seq 300); do
    if ! kill -0 "$STANDIN_PID" 2>/dev/null; then
      die "stand-in is running (it exited early)"
    fi
    if [ -s "$DATA/standin.pid" ]; then
      return 0
    fi
    sleep 0.1
  done
  die "stand-in listens on 127.0.0.1:36523 within 30 s"
}

hosts_setup() {
  [ $# -ge 2 ] || { echo "usage: $0 <libtavrin-p11.so> <tavrin-desktop-standin>" >&2; exit 2; }
  MODULE="$(readlink -f "$1")"
  STANDIN="$(readlink -f "$2")"
  trap _hosts_exit EXIT
  trap 'exit 130' INT TERM

  [ -f "$MODULE" ] || die "module $1 exists"
  [ -x "$STANDIN" ] || die "stand-in $2 exists"
  need openssl

  if (exec 3<>/dev/tcp/127.0.0.1/36523) 2>/dev/null; then
    die "port 127.0.0.1:36523 is free (run host tests through tests/run-in-netns.sh)"
  fi

  WORK="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-hosts.XXXXXX")"
  DATA="$WORK/data"
  OUT="$WORK/out"
  mkdir -p "$DATA" "$OUT" "$WORK/home"
  # The module logs to "$TMPDIR/Tavrin Desktop"; a stand-in started by the
  # module itself would use TAVRIN_STANDIN_DIR. HOME keeps the hosts' own
  # per-user configuration out of the test.
  export TMPDIR="$WORK"
  export TAVRIN_STANDIN_DIR="$DATA"
  export HOME="$WORK/home"
  # The pkcs11 engine would prefer this to the module named in its configuration.
  unset PKCS11_MODULE_PATH

  "$STANDIN" --data-dir "$DATA" >"$WORK/standin.log" 2>&1 &
  STANDIN_PID=$!
  standin_wait_listening
  [ -f "$(cert_pem "$DEMO_KEY")" ] || die "stand-in created $DEMO_KEY.cert.pem"
  [ -f "$(cert_pem "$DEMO_KEY2")" ] || die "stand-in created $DEMO_KEY2.cert.pem"
  pass "stand-in listening with the demo keys in $DATA"
}

# ---------------------------------------------------------------- OpenSSL engine

# write_engine_conf <out>: an OpenSSL configuration that makes the pkcs11
# engine load the module; use it with OPENSSL_CONF=<out>.
write_engine_conf() {
  local engine
  engine="$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so"
  cat >"$1" <<EOC
openssl_conf = openssl_init

[openssl_init]
engines = engine_section

[engine_section]
pkcs11 = pkcs11_section

[pkcs11_section]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $MODULE
init = 0
EOC
  [ -f "$engine" ] || die "pkcs11 engine installed at $engine (package libengine-pkcs11-openssl)"
}

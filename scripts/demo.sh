#!/usr/bin/env bash
# Demonstration: builds the project, starts the Tavrin Desktop stand-in with a
# fresh set of demo keys, and uses the PKCS#11 module from a real PKCS#11 host
# (OpenSC's pkcs11-tool, and OpenSSL with the pkcs11 engine when installed):
# the token, its objects, and a signature verified with the certificate. Then the
# token extension, driven as the macOS token service would drive it, signs with
# every digest algorithm it accepts, each signature verified with the certificate.
#
#   scripts/demo.sh [build dir]        (default: build/ at the repository root)
#
# Exits 0 when every signature verifies, non-zero when any step fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
port=36523
key_id="demo-rsa2048"
label="Alice Example (0A1B2C)"

heading() { printf '\n=== %s ===\n' "$*"; }
die() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

for program in cmake pkcs11-tool openssl; do
  command -v "$program" >/dev/null || die "$program is missing; run scripts/setup.sh first"
done

heading "Building in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" >"$build/demo-configure.log" 2>&1 \
  || { cat "$build/demo-configure.log"; die "configuring failed"; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target tavrin-p11 tavrin-desktop-standin \
  || die "building failed"
module="$build/pkcs11/libtavrin-p11.so"
standin="$build/standin/tavrin-desktop-standin"
[ -f "$module" ] || die "the build made no $module"
[ -x "$standin" ] || die "the build made no $standin"
echo "module:   $module"
echo "stand-in: $standin"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  die "port 127.0.0.1:$port is busy: Tavrin Desktop or a stand-in is already running; stop it and run the demo again"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo.XXXXXX")"
data="$work/data"
mkdir -p "$data"
standin_pid=""
cleanup() {
  local pid pids=()
  [ -n "$standin_pid" ] && pids+=("$standin_pid")
  # A stand-in that the module started itself writes its pid to the same folder.
  if [ -f "$data/standin.pid" ]; then
    pid="$(tr -dc '0-9' <"$data/standin.pid")"
    [ -n "$pid" ] && [ "$pid" != "$standin_pid" ] && pids+=("$pid")
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The module logs to "$TMPDIR/Tavrin Desktop"; should it have to start
# Tavrin Desktop itself, the stand-in it starts uses the same data folder.
export TMPDIR="$work"
export TAVRIN_STANDIN_DIR="$data"

heading "Starting the Tavrin Desktop stand-in (demo keys in $data)"
"$standin" --data-dir "$data" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 300); do
  [ -s "$data/standin.pid" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$work/standin.log"; die "the stand-in stopped"; }
  sleep 0.1
done
[ -s "$data/standin.pid" ] || { cat "$work/standin.log"; die "the stand-in did not start listening"; }
echo "listening on 127.0.0.1:$port, pid $standin_pid"
ls "$data"

p11() { pkcs11-tool --module "$module" "$@"; }
id_hex="$(printf '%s' "$key_id" | od -An -v -tx1 | tr -d ' \n')"

heading "The slot and its token (pkcs11-tool --list-slots)"
p11 --list-slots

heading "Mechanisms (pkcs11-tool --list-mechanisms)"
p11 --list-mechanisms

heading "Objects: a certificate, public key and private key per Tavrin Desktop key (pkcs11-tool -O)"
p11 --list-objects

heading "Signing a DigestInfo with \"$label\" (pkcs11-tool --sign -m RSA-PKCS)"
printf 'A document signed through the Tavrin Desktop PKCS#11 module.\n' >"$work/document.txt"
source "$root/scripts/digest-info.sh"
digest="$(digest_info_sha256 "$work/document.txt" "$work/document.di")" || die "building the DigestInfo failed"
echo "SHA-256 of the document: $digest"
echo "DigestInfo (DER):"
openssl asn1parse -inform DER -in "$work/document.di" -i
p11 --sign -m RSA-PKCS --id "$id_hex" -i "$work/document.di" -o "$work/document.sig"
echo "signature: $(stat -c %s "$work/document.sig") bytes in $work/document.sig"

heading "Verifying the signature with the certificate (openssl)"
openssl x509 -in "$data/$key_id.cert.pem" -noout -subject -serial
openssl x509 -in "$data/$key_id.cert.pem" -noout -pubkey >"$work/public.pem"
openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -in "$work/document.di" -sigfile "$work/document.sig"
openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/document.sig" "$work/document.txt"

engine_dir="$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')"
if [ -f "$engine_dir/pkcs11.so" ]; then
  heading "The same key through OpenSSL's pkcs11 engine (openssl dgst -sign pkcs11:...)"
  cat >"$work/openssl.cnf" <<EOF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $engine_dir/pkcs11.so
MODULE_PATH = $module
init = 0
EOF
  uri="pkcs11:token=Tavrin%20Desktop;object=Alice%20Example%20%280A1B2C%29;type=private"
  echo "key: $uri"
  OPENSSL_CONF="$work/openssl.cnf" openssl dgst -sha256 -engine pkcs11 -keyform engine \
    -sign "$uri" -out "$work/document.engine.sig" "$work/document.txt"
  openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/document.engine.sig" "$work/document.txt"
else
  echo
  echo "(OpenSSL's pkcs11 engine is not installed: package libengine-pkcs11-openssl; skipping that part)"
fi

heading "What the module logged (\$TMPDIR/Tavrin Desktop; the DBG lines left out)"
grep -hv '\] \[DBG\] \[' "$work/Tavrin Desktop/"*.log 2>/dev/null || echo "(no log written)"

heading "The same key through the token extension (tavrin-ctk-demo: supports, sign, verify)"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target tavrin-ctk-demo >/dev/null || die "building tavrin-ctk-demo failed"
HOME="$work" "$build/ctk-extension/demo/tavrin-ctk-demo" "$data/$key_id.cert.pem" "$key_id"

heading "Done: the signatures made through the PKCS#11 module and the token extension verify with the certificate"

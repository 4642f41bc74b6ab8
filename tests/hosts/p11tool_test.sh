#!/usr/bin/env bash
# GnuTLS's p11tool against the module and the stand-in: token and object
# listing, exporting a certificate, and a test signature verified by GnuTLS.
#   p11tool_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"
need p11tool

run_p11tool() { local name="$1"; shift; run_host "$name" p11tool --batch --provider "$MODULE" "$@"; }

token_url="pkcs11:token=$(url_escape "$TOKEN_LABEL")"
object_url() {  # object_url <label> <type>
  printf '%s;object=%s;type=%s' "$token_url" "$(url_escape "$1")" "$2"
}

# --- token
run_p11tool list-tokens --list-tokens
expect_in "$OUT/list-tokens.txt" "Label: $TOKEN_LABEL"
expect_in "$OUT/list-tokens.txt" "Manufacturer: QUENDAR"
expect_in "$OUT/list-tokens.txt" "Model: P11"
expect_in "$OUT/list-tokens.txt" "token=$(url_escape "$TOKEN_LABEL")" "token URL names the token \"$TOKEN_LABEL\""

run_p11tool list-mechanisms --list-mechanisms "$token_url"
expect_in "$OUT/list-mechanisms.txt" "CKM_RSA_PKCS"

# --- objects
run_p11tool list-all --list-all "$token_url"
all="$OUT/list-all.txt"
for label in "$DEMO_LABEL" "$DEMO_LABEL2"; do
  count="$(grep -cxF "	Label: $label" "$all")"
  if [ "$count" -eq 3 ]; then
    pass "three objects are labelled \"$label\""
  else
    fail "three objects are labelled \"$label\" (found $count)"; show "$all"
  fi
done
for key in "$DEMO_KEY" "$DEMO_KEY2"; do
  id="$(hex_of "$key" | sed 's/../&:/g; s/:$//')"
  count="$(grep -cxF "	ID: $id" "$all")"
  if [ "$count" -eq 3 ]; then
    pass "$key: three objects carry ID $id"
  else
    fail "$key: three objects carry ID $id (found $count)"; show "$all"
  fi
done
for type in "X.509 Certificate (RSA-2048)" "X.509 Certificate (RSA-3072)" "Public key (RSA-2048)" \
            "Public key (RSA-3072)" "Private key (RSA-2048)" "Private key (RSA-3072)"; do
  expect_in "$all" "Type: $type"
done

run_p11tool list-all-certs --list-all-certs "$token_url"
certs="$OUT/list-all-certs.txt"
if [ "$(grep -c 'Type: X.509 Certificate' "$certs")" -eq 2 ] && ! grep -q 'Type: .*key' "$certs"; then
  pass "--list-all-certs lists the two certificates and nothing else"
else
  fail "--list-all-certs lists the two certificates and nothing else"; show "$certs"
fi
expect_in "$certs" "Label: $DEMO_LABEL"
expect_in "$certs" "Label: $DEMO_LABEL2"

# --- export, compared with the stand-in's certificate
for pair in "$DEMO_KEY|$DEMO_LABEL" "$DEMO_KEY2|$DEMO_LABEL2"; do
  key="${pair%%|*}"; label="${pair#*|}"
  run_p11tool "export-$key" --export "$(object_url "$label" cert)" --outfile "$OUT/$key.exported.pem" || continue
  cert_der "$key" "$OUT/$key.expected.der"
  openssl x509 -in "$OUT/$key.exported.pem" -outform DER -out "$OUT/$key.exported.der" 2>/dev/null
  expect_same_file "$OUT/$key.expected.der" "$OUT/$key.exported.der" "$key: exported certificate equals the stand-in's"
done

# --- test signature: GnuTLS signs through the token and verifies the result
# against the key's parameters and against the token's public key object.
for label in "$DEMO_LABEL" "$DEMO_LABEL2"; do
  name="test-sign-$(hex_of "$label" | head -c 12)"
  run_p11tool "$name" --test-sign "$(object_url "$label" private)"
  expect_in "$OUT/$name.txt" "Signing using RSA-SHA256... ok" "$label: GnuTLS signs with RSA-SHA256 through the token"
  expect_in "$OUT/$name.txt" "Verifying against private key parameters... ok" "$label: signature verifies against the key's parameters"
  expect_in "$OUT/$name.txt" "Verifying against public key in the token... ok" "$label: signature verifies against the token's public key"
done

#!/usr/bin/env bash
# NSS (modutil, certutil) against the module and the stand-in: the module is
# added to a fresh database, listed, and its token's certificates and keys are
# listed, exported and used for a certificate request that OpenSSL verifies.
#   nss_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"
need modutil certutil

db="sql:$WORK/nssdb"
mkdir -p "$WORK/nssdb"
: >"$WORK/nss-password"   # the internal token's (empty) password
module_name="Tavrin Desktop module"

run_host create-db certutil -N -d "$db" -f "$WORK/nss-password" || die "fresh NSS database created"
run_host add-module modutil -add "$module_name" -libfile "$MODULE" -dbdir "$db" -force \
  || die "modutil -add loads the module"
expect_in "$OUT/add-module.txt" "Module \"$module_name\" added to database."

run_host list-modules modutil -list -dbdir "$db"
list="$OUT/list-modules.txt"
expect_in "$list" ". $module_name" "modutil -list names the module"
expect_in "$list" "library name: $MODULE"
expect_in "$list" "slot: $TOKEN_LABEL" "the module's slot is \"$TOKEN_LABEL\""
expect_in "$list" "token: $TOKEN_LABEL" "the slot holds the token \"$TOKEN_LABEL\""
expect_in "$list" "status: loaded"

run_host list-module modutil -list "$module_name" -dbdir "$db"
expect_in "$OUT/list-module.txt" "Token Name: $TOKEN_LABEL"
expect_in "$OUT/list-module.txt" "Manufacturer: QUENDAR"

# --- certificates
run_host list-certs certutil -L -d "$db" -h all -f "$WORK/nss-password"
for label in "$DEMO_LABEL" "$DEMO_LABEL2"; do
  if grep -qE "^$(printf '%s' "$TOKEN_LABEL:$label" | sed 's/[()]/\\&/g') +u,u,u\$" "$OUT/list-certs.txt"; then
    pass "certutil -L lists \"$TOKEN_LABEL:$label\" as a certificate with its private key"
  else
    fail "certutil -L lists \"$TOKEN_LABEL:$label\" as a certificate with its private key"; show "$OUT/list-certs.txt"
  fi
done

for pair in "$DEMO_KEY|$DEMO_LABEL" "$DEMO_KEY2|$DEMO_LABEL2"; do
  key="${pair%%|*}"; label="${pair#*|}"
  run_host "export-$key" certutil -L -d "$db" -n "$TOKEN_LABEL:$label" -r -o "$OUT/$key.nss.der" -f "$WORK/nss-password" \
    || continue
  cert_der "$key" "$OUT/$key.expected.der"
  expect_same_file "$OUT/$key.expected.der" "$OUT/$key.nss.der" "$key: certificate exported by certutil equals the stand-in's"
done

# --- keys: listed with their CKA_ID (printed as text when it is printable)
# and their CKA_LABEL
run_host list-keys certutil -K -d "$db" -h all -f "$WORK/nss-password"
for pair in "$DEMO_KEY|$DEMO_LABEL" "$DEMO_KEY2|$DEMO_LABEL2"; do
  key="${pair%%|*}"; label="${pair#*|}"
  if grep -E "rsa +\"$key\" +$(printf '%s' "$label" | sed 's/[()]/\\&/g')\$" "$OUT/list-keys.txt" >/dev/null; then
    pass "certutil -K lists the RSA key with id \"$key\" as \"$label\""
  else
    fail "certutil -K lists the RSA key with id \"$key\" as \"$label\""; show "$OUT/list-keys.txt"
  fi
done
expect_in "$OUT/list-keys.txt" "Checking token \"$TOKEN_LABEL\" in slot \"$TOKEN_LABEL\""

# --- NSS signs with the token's key: a certificate request, checked by OpenSSL.
# The key is named by its CKA_ID in hex: given a certificate nickname, certutil
# looks for a key whose CKA_ID is NSS's own SHA-1 key id, which this token's
# key ids are not.
run_host request certutil -R -d "$db" -h "$TOKEN_LABEL" -k "$(hex_of "$DEMO_KEY")" \
  -s "CN=Alice Example" -Z SHA256 -a -o "$OUT/request.pem" -f "$WORK/nss-password"
if openssl req -in "$OUT/request.pem" -verify -noout >"$OUT/request-verify.txt" 2>&1; then
  pass "certificate request signed through NSS verifies"
else
  fail "certificate request signed through NSS verifies"; show "$OUT/request-verify.txt"
fi
public_key "$DEMO_KEY" "$OUT/expected.pub.pem"
openssl req -in "$OUT/request.pem" -noout -pubkey >"$OUT/request.pub.pem" 2>/dev/null
expect_same_file "$OUT/expected.pub.pem" "$OUT/request.pub.pem" "request carries the token key's public key"

#!/usr/bin/env bash
# OpenSC's pkcs11-tool against the module and the stand-in: slot, token and
# mechanism listing, object listing, reading a certificate, and CKM_RSA_PKCS
# signing of a DigestInfo verified by OpenSSL with the certificate.
#   pkcs11_tool_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"
need pkcs11-tool

p11() { host pkcs11-tool --module "$MODULE" "$@"; }
run_p11() { local name="$1"; shift; run_host "$name" pkcs11-tool --module "$MODULE" "$@"; }

# --- slot and token
run_p11 list-slots --list-slots
expect_in "$OUT/list-slots.txt" "Slot 0 (0x0): $TOKEN_LABEL" "slot 0 is described as \"$TOKEN_LABEL\""
expect_in "$OUT/list-slots.txt" "token label        : $TOKEN_LABEL"
expect_in "$OUT/list-slots.txt" "token manufacturer : QUENDAR"
expect_in "$OUT/list-slots.txt" "token model        : P11"
expect_in "$OUT/list-slots.txt" "readonly" "token is shown write-protected"
expect_not_in "$OUT/list-slots.txt" "login required" "token needs no login"

run_p11 show-info --show-info
expect_in "$OUT/show-info.txt" "Cryptoki version 2.40"
expect_in "$OUT/show-info.txt" "Manufacturer     QUENDAR"
expect_in "$OUT/show-info.txt" "Library          $TOKEN_LABEL"

run_p11 list-mechanisms --list-mechanisms
expect_in "$OUT/list-mechanisms.txt" "RSA-PKCS, keySize={1024,4096}, sign" "CKM_RSA_PKCS offered for signing, 1024 to 4096 bits"
if [ "$(grep -c '^  [A-Za-z0-9]' "$OUT/list-mechanisms.txt")" -eq 1 ]; then
  pass "exactly one mechanism is listed"
else
  fail "exactly one mechanism is listed"; show "$OUT/list-mechanisms.txt"
fi

# --- objects
run_p11 list-objects --list-objects
objects="$OUT/list-objects.txt"
for key in "$DEMO_KEY" "$DEMO_KEY2"; do
  id="$(hex_of "$key")"
  count="$(grep -cE "^ *ID: +$id\$" "$objects")"
  if [ "$count" -eq 3 ]; then
    pass "$key: three objects carry CKA_ID $id"
  else
    fail "$key: three objects carry CKA_ID $id (found $count)"; show "$objects"
  fi
done
for label in "$DEMO_LABEL" "$DEMO_LABEL2"; do
  count="$(grep -cE "^ *label: +$(printf '%s' "$label" | sed 's/[()]/\\&/g')\$" "$objects")"
  if [ "$count" -eq 3 ]; then
    pass "three objects are labelled \"$label\""
  else
    fail "three objects are labelled \"$label\" (found $count)"; show "$objects"
  fi
done
expect_in "$objects" "Certificate Object; type = X.509 cert"
expect_in "$objects" "Public Key Object; RSA 2048 bits"
expect_in "$objects" "Public Key Object; RSA 3072 bits"
expect_in "$objects" "Private Key Object; RSA"
expect_in "$objects" "subject:    DN: CN=Alice Example"
expect_in "$objects" "subject:    DN: CN=Bob Example"

# --- certificates, byte for byte
for key in "$DEMO_KEY" "$DEMO_KEY2"; do
  cert_der "$key" "$OUT/$key.expected.der"
  run_p11 "read-cert-$key" --read-object --type cert --id "$(hex_of "$key")" -o "$OUT/$key.token.der"
  expect_same_file "$OUT/$key.expected.der" "$OUT/$key.token.der" "$key: certificate read from the token equals the stand-in's"
done

# --- signing a DigestInfo with CKM_RSA_PKCS
head -c 10000 /dev/urandom >"$OUT/message.bin"
digest_info_sha256 "$OUT/message.bin" "$OUT/message.di" || die "DigestInfo built with openssl"
for key in "$DEMO_KEY" "$DEMO_KEY2"; do
  public_key "$key" "$OUT/$key.pub.pem"
  sig="$OUT/$key.sig"
  run_p11 "sign-$key" --sign -m RSA-PKCS --id "$(hex_of "$key")" -i "$OUT/message.di" -o "$sig" || continue
  bits="$(openssl rsa -pubin -in "$OUT/$key.pub.pem" -noout -text 2>/dev/null | sed -n 's/.*Public-Key: (\([0-9]*\) bit).*/\1/p')"
  size="$(stat -c %s "$sig")"
  check "$key: signature is $((bits / 8)) bytes long (got $size)" [ "$size" -eq $((bits / 8)) ]
  openssl pkeyutl -verifyrecover -pubin -inkey "$OUT/$key.pub.pem" -in "$sig" -out "$OUT/$key.recovered" >/dev/null 2>&1
  expect_same_file "$OUT/message.di" "$OUT/$key.recovered" "$key: signature recovers the DigestInfo that was signed"
  openssl pkeyutl -verify -pubin -inkey "$OUT/$key.pub.pem" -in "$OUT/message.di" -sigfile "$sig" >"$OUT/$key.pkeyutl.txt" 2>&1
  expect_in "$OUT/$key.pkeyutl.txt" "Signature Verified Successfully" "$key: openssl pkeyutl -verify accepts the signature"
  openssl dgst -sha256 -verify "$OUT/$key.pub.pem" -signature "$sig" "$OUT/message.bin" >"$OUT/$key.dgst.txt" 2>&1
  expect_in "$OUT/$key.dgst.txt" "Verified OK" "$key: openssl dgst -sha256 -verify accepts it as a signature of the file"
done

# The module wrote what it did to its own log.
log="$(module_log_files | head -n 1)"
if [ -n "$log" ]; then
  expect_in "$log" "[C_Initialize] Tavrin Desktop PKCS#11 module build" "module log has the start-up banner"
  expect_in "$log" "[C_Sign] Signing sha256 hash with keyId $DEMO_KEY" "module log names the hash and the key of the signature"
else
  fail "module writes its log under \$TMPDIR/Tavrin Desktop"
fi

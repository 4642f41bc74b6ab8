#!/usr/bin/env bash
# OpenSSL with the pkcs11 engine against the module and the stand-in: files
# signed with `openssl dgst` through pkcs11: URIs (by label and by id),
# verified with the certificates.
#   openssl_engine_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"

write_engine_conf "$WORK/openssl.cnf"
token="token=$(url_escape "$TOKEN_LABEL")"
head -c 50000 /dev/urandom >"$OUT/message.bin"

# key name | URI selecting its private key | digest
cases=(
  "$DEMO_KEY|pkcs11:$token;object=$(url_escape "$DEMO_LABEL");type=private|sha256"
  "$DEMO_KEY2|pkcs11:$token;id=$(hex_of "$DEMO_KEY2" | sed 's/../%&/g');type=private|sha256"
  "$DEMO_KEY|pkcs11:object=$(url_escape "$DEMO_LABEL");type=private|sha512"
  "$DEMO_KEY2|pkcs11:object=$(url_escape "$DEMO_LABEL2");type=private|sha1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r key uri digest <<<"$c"
  name="dgst-$digest-$key"
  sig="$OUT/$name.sig"
  OPENSSL_CONF="$WORK/openssl.cnf" run_host "$name" \
    openssl dgst "-$digest" -engine pkcs11 -keyform engine -sign "$uri" -out "$sig" "$OUT/message.bin" || continue
  public_key "$key" "$OUT/$key.pub.pem"
  openssl dgst "-$digest" -verify "$OUT/$key.pub.pem" -signature "$sig" "$OUT/message.bin" >"$OUT/$name.verify.txt" 2>&1
  expect_in "$OUT/$name.verify.txt" "Verified OK" "$key: $digest signature made through \"$uri\" verifies with the certificate"
done

log="$(module_log_files | head -n 1)"
for digest in sha256 sha512 sha1; do
  expect_in "${log:-/dev/null}" "[C_Sign] Signing $digest hash with keyId" "module log shows a $digest signature"
done

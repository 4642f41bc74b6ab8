# digest_info_sha256 <file> <out>: writes the DER DigestInfo { sha256, SHA-256(file) }
# of <file> to <out>, built by OpenSSL's own ASN.1 generator, and prints the digest
# in hexadecimal. Sourced by the demo and by the host tests.
digest_info_sha256() {
  local digest conf
  digest="$(openssl dgst -sha256 -binary "$1" | od -An -v -tx1 | tr -d ' \n')"
  conf="$(mktemp)"
  cat >"$conf" <<EOF
asn1 = SEQUENCE:digest_info
[digest_info]
algorithm = SEQUENCE:algorithm
digest = FORMAT:HEX,OCTETSTRING:$digest
[algorithm]
oid = OID:sha256
parameters = NULL
EOF
  openssl asn1parse -genconf "$conf" -out "$2" -noout >/dev/null
  local status=$?
  rm -f "$conf"
  [ "$status" -eq 0 ] && printf '%s\n' "$digest"
}

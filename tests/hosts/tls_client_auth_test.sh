#!/usr/bin/env bash
# A TLS 1.2 handshake with client-certificate authentication where the
# client's key is the token's key: openssl s_client uses the pkcs11 engine,
# openssl s_server (with a throwaway key) demands and checks the client's
# certificate.
#   tls_client_auth_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"
need pkcs11-tool

write_engine_conf "$WORK/openssl.cnf"
key_uri="pkcs11:token=$(url_escape "$TOKEN_LABEL");object=$(url_escape "$DEMO_LABEL");type=private"

# The client certificate, exported from the token.
run_host export-cert pkcs11-tool --module "$MODULE" --read-object --type cert --id "$(hex_of "$DEMO_KEY")" \
  -o "$OUT/client.der" || die "client certificate exported from the token"
openssl x509 -inform DER -in "$OUT/client.der" -out "$OUT/client.pem" || die "exported client certificate is X.509"

# The server's throwaway identity.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$OUT/server.key" -out "$OUT/server.pem" \
  -subj "/CN=localhost" -days 1 >/dev/null 2>&1 || die "server key and certificate generated"

port=""
for candidate in $(shuf -i 20000-60000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || die "a free port found"

# handshake <name> [extra s_client options...]: one connection; the server's
# and client's outputs land in $OUT/<name>.server.txt and <name>.client.txt.
handshake() {
  local name="$1"; shift
  local fifo="$WORK/$name.stdin" server_pid client_status=0 i
  # s_server stops when its standard input ends: keep a pipe open until the
  # connection is over.
  mkfifo "$fifo"
  exec 7<>"$fifo"
  openssl s_server -accept "127.0.0.1:$port" -tls1_2 -Verify 1 -verify_return_error \
    -CAfile "$OUT/client.pem" -cert "$OUT/server.pem" -key "$OUT/server.key" -naccept 1 \
    <&7 >"$OUT/$name.server.txt" 2>&1 &
  server_pid=$!
  for i in $(seq 100); do
    grep -q '^ACCEPT' "$OUT/$name.server.txt" 2>/dev/null && break
    sleep 0.05
  done
  OPENSSL_CONF="$WORK/openssl.cnf" host openssl s_client -connect "127.0.0.1:$port" -tls1_2 \
    -engine pkcs11 -keyform engine -key "$key_uri" -cert "$OUT/client.pem" \
    -CAfile "$OUT/server.pem" -verify_return_error "$@" \
    </dev/null >"$OUT/$name.client.txt" 2>&1 || client_status=$?
  for i in $(seq 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  exec 7>&-
  rm -f "$fifo"
  return "$client_status"
}

# The token signs with CKM_RSA_PKCS only, so the client is told to answer the
# CertificateRequest with an RSA PKCS#1 v1.5 signature (left to itself,
# OpenSSL prefers RSA-PSS for TLS 1.2 client authentication).
if handshake pkcs1 -client_sigalgs "RSA+SHA256:RSA+SHA384:RSA+SHA512"; then
  pass "s_client with the token's key completes the handshake"
else
  fail "s_client with the token's key completes the handshake"; show "$OUT/pkcs1.client.txt"
fi
client="$OUT/pkcs1.client.txt"
server="$OUT/pkcs1.server.txt"
check "client negotiated a TLS 1.2 cipher suite" grep -qE "^New, TLSv1\.2, Cipher is [A-Z0-9-]+\$" "$client"
expect_in "$client" "Verify return code: 0 (ok)" "client verified the server"
expect_in "$server" "Client certificate" "server received a client certificate"
expect_in "$server" "subject=CN = Alice Example" "server saw the client certificate's subject"
check "client proved possession with an RSA PKCS#1 v1.5 signature" grep -qx "Peer signature type: RSA" "$server"
expect_in "$server" "CIPHER is " "server completed the handshake"
expect_not_in "$server" "error" "server reported no error"
sed -n '/^Client certificate/,/^-----END CERTIFICATE-----/p' "$server" | sed 1d >"$OUT/seen.pem"
openssl x509 -in "$OUT/seen.pem" -outform DER -out "$OUT/seen.der" 2>/dev/null
cert_der "$DEMO_KEY" "$OUT/expected.der"
expect_same_file "$OUT/expected.der" "$OUT/seen.der" "certificate the server saw is the stand-in's"

log="$(module_log_files | head -n 1)"
expect_in "${log:-/dev/null}" "[C_Sign] Signing" "module log shows the handshake's signature"

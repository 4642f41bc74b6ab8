#!/usr/bin/env bash
# PyKCS11 against the module and the stand-in (the checks are in
# pykcs11_test.py).
#   pykcs11_test.sh <libtavrin-p11.so> <tavrin-desktop-standin>
# TAVRIN_HOST_PYTHON names the interpreter that has PyKCS11 (default python3).
source "$(dirname "$0")/lib.sh"
hosts_setup "$@"
python="${TAVRIN_HOST_PYTHON:-python3}"
need "$python"

host "$python" "$(dirname "$0")/pykcs11_test.py" "$MODULE" "$DATA" 2>&1 | tee "$OUT/pykcs11.txt"
status="${PIPESTATUS[0]}"
check "pykcs11_test.py: every check passed (exit $status)" [ "$status" -eq 0 ]

#!/usr/bin/env python3
"""PyKCS11 against the module and a running stand-in.

    pykcs11_test.py <libtavrin-p11.so> <stand-in data dir>

Checks, each as a table of cases:
  * slot, token and mechanism answers;
  * attribute answers of the six objects (value bytes, or the CKR code);
  * searches by template;
  * object handles while the stand-in's certificate list changes;
  * CKR codes of refused calls and of signatures the stand-in refuses.
Signatures are verified here with the certificate's public key.

Expected values come from the stand-in's certificate files, read with a small
DER walker of our own, not from the module.
"""
import base64
import hashlib
import json
import os
import socket
import struct
import sys

import PyKCS11
from PyKCS11 import LowLevel
from PyKCS11 import (CKA_ALWAYS_AUTHENTICATE, CKA_ALWAYS_SENSITIVE, CKA_CERTIFICATE_TYPE, CKA_CLASS,
                     CKA_DECRYPT, CKA_ENCRYPT, CKA_END_DATE, CKA_EXTRACTABLE, CKA_ID, CKA_ISSUER,
                     CKA_KEY_TYPE, CKA_LABEL, CKA_LOCAL, CKA_MODIFIABLE, CKA_MODULUS, CKA_MODULUS_BITS,
                     CKA_NEVER_EXTRACTABLE, CKA_PRIME_1, CKA_PRIVATE, CKA_PRIVATE_EXPONENT,
                     CKA_PUBLIC_EXPONENT, CKA_SENSITIVE, CKA_SERIAL_NUMBER, CKA_SIGN, CKA_SIGN_RECOVER,
                     CKA_START_DATE, CKA_SUBJECT, CKA_TOKEN, CKA_TRUSTED, CKA_UNWRAP, CKA_VALUE,
                     CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP, CKC_X_509, CKF_RW_SESSION, CKF_SIGN,
                     CKF_LOGIN_REQUIRED, CKF_TOKEN_INITIALIZED, CKF_TOKEN_PRESENT, CKF_WRITE_PROTECTED,
                     CKK_RSA, CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKO_CERTIFICATE, CKO_PRIVATE_KEY,
                     CKO_PUBLIC_KEY, CKR, CKR_ATTRIBUTE_TYPE_INVALID, CKR_DATA_INVALID, CKR_DEVICE_ERROR,
                     CKR_FUNCTION_CANCELED, CKR_FUNCTION_NOT_SUPPORTED, CKR_KEY_HANDLE_INVALID,
                     CKR_KEY_TYPE_INCONSISTENT, CKR_MECHANISM_INVALID, CKR_OBJECT_HANDLE_INVALID, CKR_OK,
                     CKR_OPERATION_NOT_INITIALIZED, CKR_RANDOM_NO_RNG, CKR_SESSION_PARALLEL_NOT_SUPPORTED,
                     CKR_SLOT_ID_INVALID, CKR_TOKEN_WRITE_PROTECTED, Mechanism, PyKCS11Error)

STANDIN_ADDRESS = ("127.0.0.1", 36523)
KEYS = ("demo-rsa2048", "demo-rsa3072")          # the stand-in lists them sorted by key id
LABELS = {"demo-rsa2048": "Alice Example (0A1B2C)", "demo-rsa3072": "Bob Example"}
SHA256_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")

results = {"passed": 0, "failed": 0}


def report(ok, what, detail=""):
    if ok:
        results["passed"] += 1
        print("ok - " + what)
    else:
        results["failed"] += 1
        print("FAIL - " + what + (": " + detail if detail else ""))


def rv_name(rv):
    return CKR.get(rv, hex(rv)) if isinstance(rv, int) else str(rv)


class Err:
    """An expected CKR code in a table of answers."""

    def __init__(self, rv):
        self.rv = rv

    def __repr__(self):
        return rv_name(self.rv)


# ------------------------------------------------------------------ expected values from the files

def ulong(value):
    return struct.pack("@L", value)       # CK_ULONG: native unsigned long


TRUE, FALSE = b"\x01", b"\x00"


def read_tlv(der, pos):
    """Returns (tag, start of contents, end of element) of the element at pos."""
    tag = der[pos]
    length = der[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(der[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length


def children(der, start, end):
    pos = start
    while pos < end:
        tag, content, after = read_tlv(der, pos)
        yield tag, pos, content, after
        pos = after


def certificate_fields(der):
    """Serial, issuer and subject as whole DER elements, RSA modulus and exponent without leading zeros."""
    _, cert_content, cert_end = read_tlv(der, 0)
    _, _, tbs_content, tbs_end = next(children(der, cert_content, cert_end))
    fields = [(tag, der[start:after], content, after) for tag, start, content, after in
              children(der, tbs_content, tbs_end)]
    if fields[0][0] == 0xA0:               # [0] version
        fields = fields[1:]
    serial, issuer, subject, spki = fields[0], fields[2], fields[4], fields[5]
    spki_parts = list(children(der, spki[2], spki[3]))
    _, _, bits_content, bits_end = spki_parts[1]
    rsa_key = der[bits_content + 1:bits_end]        # skip the unused-bits byte
    _, key_content, key_end = read_tlv(rsa_key, 0)
    numbers = [rsa_key[c:a].lstrip(b"\x00") for _, _, c, a in children(rsa_key, key_content, key_end)]
    return {"serial": serial[1], "issuer": issuer[1], "subject": subject[1],
            "modulus": numbers[0], "exponent": numbers[1]}


def pem_to_der(path):
    with open(path) as f:
        body = "".join(line.strip() for line in f if line.strip() and not line.startswith("-----"))
    return base64.b64decode(body)


# ------------------------------------------------------------------ talking to the module

def attribute(session, handle, attr):
    """One C_GetAttributeValue of one attribute: (CKR code, value bytes or None)."""
    template = LowLevel.ckattrlist(1)
    template[0].SetType(attr)
    rv = session.lib.C_GetAttributeValue(session.session, handle, template)
    if rv != CKR_OK:
        return rv, None
    rv = session.lib.C_GetAttributeValue(session.session, handle, template)   # sized buffer now
    return rv, (bytes(template[0].GetBin()) if rv == CKR_OK else None)


def handle_of(session, number):
    h = PyKCS11.CK_OBJECT_HANDLE(session)
    h.assign(number)
    return h


def rv_of(call):
    try:
        call()
        return CKR_OK
    except PyKCS11Error as e:
        return e.value


def find(session, template=()):
    return [h.value() for h in session.findObjects(list(template))]


def verify_pkcs1(signature, digest_info, modulus, exponent):
    size = len(modulus)
    if len(signature) != size:
        return "signature has %d bytes, the modulus %d" % (len(signature), size)
    recovered = pow(int.from_bytes(signature, "big"), int.from_bytes(exponent, "big"),
                    int.from_bytes(modulus, "big")).to_bytes(size, "big")
    expected = b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info
    return "" if recovered == expected else "signature does not verify with the certificate's key"


def standin_control(params):
    request = {"command": "StandinControl", "id": "pykcs11-test", "params": params, "process": "pykcs11_test"}
    with socket.create_connection(STANDIN_ADDRESS, timeout=10) as s:
        s.sendall(json.dumps(request).encode())
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    answer = json.loads(reply)
    report(answer.get("success") is True, "stand-in accepts control %s" % json.dumps(params), reply.decode())


# ------------------------------------------------------------------ the checks

def check_token(lib):
    slots = lib.getSlotList(tokenPresent=True)
    report(slots == [0], "one slot, ID 0, holds a token", str(slots))
    slot_info = lib.getSlotInfo(0)
    token = lib.getTokenInfo(0)
    mech = lib.getMechanismInfo(0, "CKM_RSA_PKCS")
    cases = [
        ("slot description", slot_info.slotDescription.strip(), "Tavrin Desktop"),
        ("slot flags", slot_info.flags, CKF_TOKEN_PRESENT),
        ("token label", token.label.strip(), "Tavrin Desktop"),
        ("token manufacturer", token.manufacturerID.strip(), "QUENDAR"),
        ("token flags", token.flags, CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED),
        ("token needs no login", token.flags & CKF_LOGIN_REQUIRED, 0),
        ("mechanism list", lib.getMechanismList(0), ["CKM_RSA_PKCS"]),
        ("CKM_RSA_PKCS key sizes", (mech.ulMinKeySize, mech.ulMaxKeySize), (1024, 4096)),
        ("CKM_RSA_PKCS flags", mech.flags, CKF_SIGN),
    ]
    for what, got, expected in cases:
        report(got == expected, "%s is %r" % (what, expected), "got %r" % (got,))


def attribute_table(key, cert):
    """(object class, attribute, expected bytes or Err) for one key's three objects."""
    f = certificate_fields(cert)
    label, key_id = LABELS[key].encode(), key.encode()
    bits = ulong(8 * len(f["modulus"]))
    invalid = Err(CKR_ATTRIBUTE_TYPE_INVALID)
    common = [(CKA_TOKEN, TRUE), (CKA_PRIVATE, FALSE), (CKA_LABEL, label), (CKA_ID, key_id),
              (CKA_SUBJECT, f["subject"]), (CKA_MODIFIABLE, FALSE)]
    certificate = common + [
        (CKA_CLASS, ulong(CKO_CERTIFICATE)), (CKA_VALUE, cert), (CKA_CERTIFICATE_TYPE, ulong(CKC_X_509)),
        (CKA_ISSUER, f["issuer"]), (CKA_SERIAL_NUMBER, f["serial"]), (CKA_TRUSTED, FALSE),
        (CKA_KEY_TYPE, invalid), (CKA_MODULUS, invalid), (CKA_START_DATE, invalid), (CKA_SIGN, invalid)]
    public = common + [
        (CKA_CLASS, ulong(CKO_PUBLIC_KEY)), (CKA_KEY_TYPE, ulong(CKK_RSA)), (CKA_MODULUS, f["modulus"]),
        (CKA_MODULUS_BITS, bits), (CKA_PUBLIC_EXPONENT, f["exponent"]), (CKA_VERIFY, TRUE),
        (CKA_ENCRYPT, FALSE), (CKA_WRAP, FALSE), (CKA_VERIFY_RECOVER, FALSE), (CKA_LOCAL, FALSE),
        (CKA_VALUE, invalid), (CKA_SIGN, invalid), (CKA_END_DATE, invalid)]
    private = common + [
        (CKA_CLASS, ulong(CKO_PRIVATE_KEY)), (CKA_KEY_TYPE, ulong(CKK_RSA)), (CKA_MODULUS, f["modulus"]),
        (CKA_PUBLIC_EXPONENT, f["exponent"]), (CKA_SIGN, TRUE), (CKA_SENSITIVE, TRUE),
        (CKA_EXTRACTABLE, FALSE), (CKA_NEVER_EXTRACTABLE, TRUE), (CKA_ALWAYS_SENSITIVE, TRUE),
        (CKA_DECRYPT, FALSE), (CKA_UNWRAP, FALSE), (CKA_SIGN_RECOVER, FALSE), (CKA_LOCAL, FALSE),
        (CKA_ALWAYS_AUTHENTICATE, FALSE),
        (CKA_PRIVATE_EXPONENT, invalid), (CKA_PRIME_1, invalid), (CKA_MODULUS_BITS, invalid),
        (CKA_VALUE, invalid)]
    return [(CKO_CERTIFICATE, a, e) for a, e in certificate] + \
           [(CKO_PUBLIC_KEY, a, e) for a, e in public] + \
           [(CKO_PRIVATE_KEY, a, e) for a, e in private]


def check_attributes(session, certs):
    find(session)                                  # a search loads the registry
    for position, key in enumerate(KEYS):
        failures = []
        rows = attribute_table(key, certs[key])
        for object_class, attr, expected in rows:
            handle = handle_of(session, 3 * position + object_class)
            rv, value = attribute(session, handle, attr)
            got = Err(rv) if rv != CKR_OK else value
            ok = (isinstance(expected, Err) and isinstance(got, Err) and got.rv == expected.rv) or \
                 (not isinstance(expected, Err) and not isinstance(got, Err) and got == expected)
            if not ok:
                failures.append("%s %s: expected %r, got %r" % (PyKCS11.CKO[object_class], PyKCS11.CKA[attr],
                                                              expected, got))
        report(not failures, "%s: %d attribute answers of its three objects" % (key, len(rows)),
               "; ".join(failures))


def check_searches(session):
    cases = [
        ((), [1, 2, 3, 4, 5, 6]),
        (((CKA_CLASS, CKO_PRIVATE_KEY),), [3, 6]),
        (((CKA_CLASS, CKO_CERTIFICATE),), [1, 4]),
        (((CKA_ID, list(b"demo-rsa3072")),), [4, 5, 6]),
        (((CKA_LABEL, "Alice Example (0A1B2C)"),), [1, 2, 3]),
        (((CKA_CLASS, CKO_PUBLIC_KEY), (CKA_ID, list(b"demo-rsa2048"))), [2]),
        (((CKA_ID, list(b"demo-rsa")),), []),
        (((CKA_PRIVATE_EXPONENT, list(b"\x01")),), []),
    ]
    for template, expected in cases:
        got = find(session, template)
        names = ", ".join("%s=%r" % (PyKCS11.CKA[a], v if not isinstance(v, list) else bytes(v))
                          for a, v in template) or "empty template"
        report(got == expected, "search {%s} finds %s" % (names, expected), "got %s" % got)


def sign_and_verify(session, handle, digest_info, certs, key):
    f = certificate_fields(certs[key])
    signature = bytes(session.sign(handle, digest_info, Mechanism(CKM_RSA_PKCS, None)))
    return verify_pkcs1(signature, digest_info, f["modulus"], f["exponent"])


def check_changing_list(session, data_dir, certs):
    digest_info = SHA256_PREFIX + hashlib.sha256(b"changing list").digest()
    cert_file = os.path.join(data_dir, "demo-rsa2048.cert.pem")
    hidden = cert_file + ".hidden"
    find(session)
    mech = Mechanism(CKM_RSA_PKCS, None).to_native()
    rv = session.lib.C_SignInit(session.session, mech, handle_of(session, 3))
    report(rv == CKR_OK, "C_SignInit with private key 3", rv_name(rv))

    os.rename(cert_file, hidden)
    try:
        found = find(session)
        report(found == [4, 5, 6], "with demo-rsa2048 hidden a search finds 4, 5, 6", "got %s" % found)
        signature = LowLevel.ckbytelist()
        rv = session.lib.C_Sign(session.session, LowLevel.ckbytelist(digest_info), signature)
        report(rv == CKR_KEY_HANDLE_INVALID, "C_Sign begun on key 3 before it disappeared gives CKR_KEY_HANDLE_INVALID",
               rv_name(rv))
        rv = session.lib.C_Sign(session.session, LowLevel.ckbytelist(digest_info), signature)
        report(rv == CKR_OPERATION_NOT_INITIALIZED, "that C_Sign ended the operation", rv_name(rv))
        for number in (1, 2, 3):
            rv, _ = attribute(session, handle_of(session, number), CKA_CLASS)
            report(rv == CKR_OBJECT_HANDLE_INVALID, "handle %d is CKR_OBJECT_HANDLE_INVALID" % number, rv_name(rv))
        for number, expected in ((4, ulong(CKO_CERTIFICATE)), (5, ulong(CKO_PUBLIC_KEY)), (6, ulong(CKO_PRIVATE_KEY))):
            rv, klass = attribute(session, handle_of(session, number), CKA_CLASS)
            _, key_id = attribute(session, handle_of(session, number), CKA_ID)
            report(rv == CKR_OK and klass == expected and key_id == b"demo-rsa3072",
                   "handle %d keeps its meaning (class, CKA_ID demo-rsa3072)" % number,
                   "%s %r %r" % (rv_name(rv), klass, key_id))
        rv = rv_of(lambda: session.sign(handle_of(session, 3), digest_info, Mechanism(CKM_RSA_PKCS, None)))
        report(rv == CKR_KEY_HANDLE_INVALID, "C_SignInit on hidden key 3 gives CKR_KEY_HANDLE_INVALID", rv_name(rv))
        problem = sign_and_verify(session, handle_of(session, 6), digest_info, certs, "demo-rsa3072")
        report(not problem, "key 6 still signs", problem)
    finally:
        os.rename(hidden, cert_file)

    found = find(session)
    report(found == [1, 2, 3, 4, 5, 6], "restored: a search finds 1 to 6 again", "got %s" % found)
    rv, label = attribute(session, handle_of(session, 1), CKA_LABEL)
    report(rv == CKR_OK and label == LABELS["demo-rsa2048"].encode(), "handle 1 is demo-rsa2048's certificate again",
           "%s %r" % (rv_name(rv), label))
    problem = sign_and_verify(session, handle_of(session, 3), digest_info, certs, "demo-rsa2048")
    report(not problem, "key 3 signs again", problem)


def check_codes(lib, session, certs):
    digest_info = SHA256_PREFIX + hashlib.sha256(b"codes").digest()
    rsa = Mechanism(CKM_RSA_PKCS, None)
    find(session)

    def sign(number, data=digest_info, mechanism=rsa):
        return lambda: session.sign(handle_of(session, number), data, mechanism)

    def open_session_without_serial_flag():
        rv = lib.lib.C_OpenSession(0, CKF_RW_SESSION, LowLevel.CK_SESSION_HANDLE())
        if rv != CKR_OK:
            raise PyKCS11Error(rv)

    cases = [
        ("C_SignInit on a certificate", sign(1), CKR_KEY_TYPE_INCONSISTENT),
        ("C_SignInit on a public key", sign(5), CKR_KEY_TYPE_INCONSISTENT),
        ("C_SignInit with CKM_SHA256_RSA_PKCS", sign(3, mechanism=Mechanism(CKM_SHA256_RSA_PKCS, None)),
         CKR_MECHANISM_INVALID),
        ("C_SignInit on handle 0", sign(0), CKR_KEY_HANDLE_INVALID),
        ("C_SignInit on handle 7 (beyond the objects)", sign(7), CKR_KEY_HANDLE_INVALID),
        ("C_Sign of a bare SHA-256 digest", sign(3, data=hashlib.sha256(b"codes").digest()), CKR_DATA_INVALID),
        ("C_InitToken", lambda: lib.initToken(0, "1234", "relabelled"), CKR_TOKEN_WRITE_PROTECTED),
        ("C_GenerateRandom", lambda: session.generateRandom(16), CKR_RANDOM_NO_RNG),
        ("C_DecryptInit", lambda: session.decrypt(handle_of(session, 3), b"\x00" * 256), CKR_FUNCTION_NOT_SUPPORTED),
        ("C_GetSlotInfo of slot 1", lambda: lib.getSlotInfo(1), CKR_SLOT_ID_INVALID),
        ("C_GetMechanismInfo of CKM_SHA256_RSA_PKCS", lambda: lib.getMechanismInfo(0, "CKM_SHA256_RSA_PKCS"),
         CKR_MECHANISM_INVALID),
        ("C_OpenSession without CKF_SERIAL_SESSION", open_session_without_serial_flag,
         CKR_SESSION_PARALLEL_NOT_SUPPORTED),
        ("C_Login (accepted, no login exists)", lambda: session.login("0000"), CKR_OK),
    ]
    for what, call, expected in cases:
        rv = rv_of(call)
        report(rv == expected, "%s gives %s" % (what, rv_name(expected)), "got %s" % rv_name(rv))

    # Refusals by Tavrin Desktop: each applies to the next signature only.
    for error_code, expected in (("UserCancelled", CKR_FUNCTION_CANCELED), ("Unknown", CKR_DEVICE_ERROR)):
        standin_control({"failSign": error_code})
        rv = rv_of(sign(3))
        report(rv == expected, "stand-in refusing with %s gives %s" % (error_code, rv_name(expected)),
               "got %s" % rv_name(rv))
        problem = sign_and_verify(session, handle_of(session, 3), digest_info, certs, "demo-rsa2048")
        report(not problem, "the signature after the refusal verifies", problem)


def main():
    module, data_dir = sys.argv[1], sys.argv[2]
    certs = {key: pem_to_der(os.path.join(data_dir, key + ".cert.pem")) for key in KEYS}
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    check_token(lib)
    session = lib.openSession(0)
    check_attributes(session, certs)
    check_searches(session)
    for position, key in enumerate(KEYS):
        digest_info = SHA256_PREFIX + hashlib.sha256(key.encode()).digest()
        problem = sign_and_verify(session, handle_of(session, 3 * position + 3), digest_info, certs, key)
        report(not problem, "%s signs a SHA-256 DigestInfo; the signature verifies" % key, problem)
    check_changing_list(session, data_dir, certs)
    check_codes(lib, session, certs)
    session.closeSession()
    print("pykcs11: %d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Prints tests/sharekhan_vectors.h: request tokens and the session strings expected for them,
made with python3-cryptography so the client's exchange is checked against another
implementation. Deterministic: GCM with a fixed key and nonce always gives the same bytes."""
import base64
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

NONCE = bytes(range(0xA0, 0xB0))
ZERO_NONCE = bytes(16)
KEY32 = b"kova-test-secret-key-of-32-bytes"
KEY24 = b"kova-test-key-of-24bytes"
KEY16 = b"kova-test-key-16"
OTHER32 = b"another-secret-key-of-32-bytes!!"
assert len(KEY32) == 32 and len(KEY24) == 24 and len(KEY16) == 16 and len(OTHER32) == 32


def seal(key, nonce, plain):
    return AESGCM(key).encrypt(nonce, plain, None)  # ciphertext followed by the 16-byte tag


def session(key, nonce, plain):
    a, b = plain.decode().split("|")[:2]
    return base64.b64encode(seal(key, nonce, (b + "|" + a).encode())).decode()


# A plaintext whose token shows "+", "/" and "=" padding, so every rewriting is exercised.
for n in range(10000):
    plain = ("REQ%027d|998877" % n).encode()
    raw = seal(KEY32, NONCE, plain)
    token = base64.b64encode(raw).decode()
    if "+" in token and "/" in token and token.endswith("="):
        break
else:
    raise SystemExit("no plaintext gives a token with '+', '/' and padding")
expected = session(KEY32, NONCE, plain)
urlsafe = base64.urlsafe_b64encode(raw).decode().rstrip("=")

rows = [
    ("standard", NONCE, KEY32, token, expected),
    ("blanks for plus", NONCE, KEY32, token.replace("+", " "), expected),
    ("escaped plus and equals", NONCE, KEY32, token.replace("+", "%2B").replace("=", "%3D"), expected),
    ("without padding", NONCE, KEY32, token.rstrip("="), expected),
    ("url-safe alphabet", NONCE, KEY32, urlsafe, expected),
    ("blanks around", NONCE, KEY32, "  " + token + "\t", expected),
    ("aes-128 key", NONCE, KEY16,
     base64.b64encode(seal(KEY16, NONCE, b"R16|4711")).decode(), session(KEY16, NONCE, b"R16|4711")),
    ("aes-192 key", NONCE, KEY24,
     base64.b64encode(seal(KEY24, NONCE, b"R24|4712")).decode(), session(KEY24, NONCE, b"R24|4712")),
    ("zero nonce", ZERO_NONCE, KEY32,
     base64.b64encode(seal(KEY32, ZERO_NONCE, b"R0|4713")).decode(),
     session(KEY32, ZERO_NONCE, b"R0|4713")),
    ("three parts", NONCE, KEY32,
     base64.b64encode(seal(KEY32, NONCE, b"AAA|BBB|CCC")).decode(), session(KEY32, NONCE, b"AAA|BBB")),
    ("wrong key", NONCE, OTHER32, token, None),
    ("15-byte key", NONCE, KEY32[:15], token, None),
    ("no bar", NONCE, KEY32, base64.b64encode(seal(KEY32, NONCE, b"REQONLY")).decode(), None),
    ("not utf-8", NONCE, KEY32, base64.b64encode(seal(KEY32, NONCE, b"\xff\xfe|42")).decode(), None),
]

def c(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"'

print("// Made by tests/make_sharekhan_vectors.py; do not edit by hand.")
print("#pragma once\n")
print("namespace kova::test {\n")
print("struct SharekhanVector {")
print("    const char* name;")
print("    const char* nonce_hex;")
print("    const char* key;")
print("    const char* token;")
print("    const char* expected; // nullptr: the exchange must fail")
print("};\n")
print("// clang-format off")
print("inline const SharekhanVector sharekhan_vectors[] = {")
for name, nonce, key, tok, exp in rows:
    print("    {%s, \"%s\", %s, %s, %s}," % (c(name), nonce.hex(), c(key.decode()), c(tok), c(exp)))
print("};")
print("// clang-format on\n")
print("} // namespace kova::test")

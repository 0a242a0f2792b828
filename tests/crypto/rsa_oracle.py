#!/usr/bin/env python3
"""An independent model of this library's RSA encodings, in Python integers and
hashlib, for cross-checking the C++ primitives in both directions.

The encodings follow RFC 3447 (OAEP with an empty label, PSS with SHA-1) except
for the mask generation function, which hashes a 4-byte little-endian counter
followed by the seed (RFC 3447's MGF1 appends a big-endian counter).

Usage: rsa_oracle.py COMMAND... or rsa_oracle.py --batch FILE (a command per
line). Numbers and byte strings are hexadecimal, "-" stands for no bytes:
  mgf SEED LENGTH               -> mask
  oaep-enc N E MESSAGE          -> ciphertext
  oaep-dec N D CIPHERTEXT       -> message, or FAIL
  pss-sign N D MESSAGE          -> signature
  pss-verify N E MESSAGE SIG    -> VALID or INVALID
  raw N E M                     -> M^E mod N
"""
import hashlib
import os
import struct
import sys

H_LEN = 20


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def mgf(seed, length):
    out = b""
    c = 0
    while len(out) < length:
        out += hashlib.sha1(struct.pack("<I", c) + seed).digest()
        c += 1
    return out[:length]


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def k_of(n):
    return (n.bit_length() + 7) // 8


def oaep_enc(n, e, m):
    k = k_of(n)
    if len(m) > k - 2 * H_LEN - 2:
        return "TOOLONG"
    db = hashlib.sha1(b"").digest() + b"\0" * (k - len(m) - 2 * H_LEN - 2) + b"\1" + m
    seed = os.urandom(H_LEN)
    masked_db = xor(db, mgf(seed, k - H_LEN - 1))
    masked_seed = xor(seed, mgf(masked_db, H_LEN))
    em = int.from_bytes(b"\0" + masked_seed + masked_db, "big")
    return pow(em, e, n).to_bytes(k, "big").hex().upper()


def oaep_dec(n, d, c):
    k = k_of(n)
    if len(c) != k:
        return "FAIL"
    em = pow(int.from_bytes(c, "big"), d, n).to_bytes(k, "big")
    masked_seed, masked_db = em[1:1 + H_LEN], em[1 + H_LEN:]
    seed = xor(masked_seed, mgf(masked_db, H_LEN))
    db = xor(masked_db, mgf(seed, k - H_LEN - 1))
    if em[0] != 0 or db[:H_LEN] != hashlib.sha1(b"").digest():
        return "FAIL"
    rest = db[H_LEN:].lstrip(b"\0")
    if not rest or rest[0] != 1 or len(rest) < 2:
        return "FAIL"
    return rest[1:].hex().upper()


def pss_params(n):
    em_bits = n.bit_length() - 1
    em_len = (em_bits + 7) // 8
    return em_bits, em_len, max(0, min(H_LEN, em_len - H_LEN - 2))


def pss_sign(n, d, m):
    em_bits, em_len, s_len = pss_params(n)
    m_hash = hashlib.sha1(m).digest()
    salt = os.urandom(s_len)
    h = hashlib.sha1(b"\0" * 8 + m_hash + salt).digest()
    db = b"\0" * (em_len - s_len - H_LEN - 2) + b"\1" + salt
    masked = bytearray(xor(db, mgf(h, em_len - H_LEN - 1)))
    masked[0] &= 0xFF >> (8 * em_len - em_bits)
    em = int.from_bytes(bytes(masked) + h + b"\xbc", "big")
    return pow(em, d, n).to_bytes(k_of(n), "big").hex().upper()


def pss_verify(n, e, m, sig):
    em_bits, em_len, s_len = pss_params(n)
    if len(sig) != k_of(n):
        return "INVALID"
    s = int.from_bytes(sig, "big")
    if s >= n:
        return "INVALID"
    em = pow(s, e, n).to_bytes(em_len, "big")
    masked, h, bc = em[:em_len - H_LEN - 1], em[em_len - H_LEN - 1:-1], em[-1]
    top = 8 * em_len - em_bits
    if bc != 0xBC or masked[0] & ~(0xFF >> top) & 0xFF:
        return "INVALID"
    db = bytearray(xor(masked, mgf(h, em_len - H_LEN - 1)))
    db[0] &= 0xFF >> top
    zeros = em_len - H_LEN - s_len - 2
    if any(db[:zeros]) or db[zeros] != 1:
        return "INVALID"
    salt = bytes(db[zeros + 1:])
    ok = hashlib.sha1(b"\0" * 8 + hashlib.sha1(m).digest() + salt).digest() == h
    return "VALID" if ok else "INVALID"


def main(argv):
    op = argv[0]
    if op == "mgf":
        return mgf(unhex(argv[1]), int(argv[2])).hex().upper() or "-"
    n = int(argv[1], 16)
    x = int(argv[2], 16)
    if op == "raw":
        return format(pow(int(argv[3], 16), x, n), "X")
    if op == "oaep-enc":
        return oaep_enc(n, x, unhex(argv[3]))
    if op == "oaep-dec":
        return oaep_dec(n, x, unhex(argv[3])) or "-"
    if op == "pss-sign":
        return pss_sign(n, x, unhex(argv[3]))
    if op == "pss-verify":
        return pss_verify(n, x, unhex(argv[3]), unhex(argv[4]))
    raise SystemExit("unknown operation " + op)


if sys.argv[1] == "--batch":
    # one command per line of the file, one answer per line
    with open(sys.argv[2]) as commands:
        for line in commands:
            if line.strip():
                print(main(line.split()))
else:
    print(main(sys.argv[1:]))

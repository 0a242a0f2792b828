#!/usr/bin/env python3
"""Reference results for the big-integer tests, computed with Python integers.

Usage: hugecardinal_fixtures.py SEED | --small-primes
Prints one case per line: an operation name followed by hexadecimal numbers
(upper case, no leading zeros, "0" for zero); stream cases print byte strings
as even-length hexadecimal ("-" for no bytes). The test binary runs this script
and checks every line against THugeCardinal.
"""
import math
import random
import sys

if len(sys.argv) > 1 and sys.argv[1] == "--small-primes":
    # the first 200 primes, by trial division
    primes = []
    n = 2
    while len(primes) < 200:
        if all(n % p for p in primes if p * p <= n):
            primes.append(n)
        n += 1
    print(" ".join(map(str, primes)))
    sys.exit(0)

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)


def h(x):
    return format(x, "X")


def rand_bits(maxbits):
    # Favour awkward sizes: word and byte boundaries, tiny values, full lengths.
    choice = rng.random()
    if choice < 0.15:
        bits = rng.choice([1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257])
    else:
        bits = rng.randint(1, maxbits)
    bits = min(bits, maxbits)
    x = rng.getrandbits(bits)
    if rng.random() < 0.7:
        x |= 1 << (bits - 1)
    if rng.random() < 0.05:
        x = (1 << bits) - 1  # all ones: long carry chains
    return x


def cap(bits):
    # capacity rounding of THugeCardinal: multiple of 8, at least 64
    return 64 if bits <= 64 else (bits + 7) // 8 * 8


out = []
for _ in range(300):
    a, b = rand_bits(4096), rand_bits(4096)
    out.append(f"add {h(a)} {h(b)} {h(a + b)}")
    hi, lo = max(a, b), min(a, b)
    out.append(f"sub {h(hi)} {h(lo)} {h(hi - lo)}")
    out.append(f"mul {h(a)} {h(b)} {h(a * b)}")
    c = "gt" if a > b else ("eq" if a == b else "lt")
    out.append(f"cmp {h(a)} {h(b)} {c}")
    out.append(f"cmp {h(a)} {h(a)} eq")
for _ in range(300):
    a = rand_bits(4096)
    b = rand_bits(rng.choice([32, 64, 200, 1024, 4096]))
    if b == 0:
        b = 1
    if rng.random() < 0.1:
        a = b * rand_bits(512) + rng.randrange(b)  # quotient with zero limbs inside
    out.append(f"divmod {h(a)} {h(b)} {h(a // b)} {h(a % b)}")
# Operands whose long division overestimates a quotient digit and must add the
# divisor back (found by searching digit patterns near 0, 2^31 and 2^32).
for a, b in [(0xFFFFFFFFFFFFFFFE0000000100000000, 0x800000007FFFFFFF80000001),
             (0x7FFF800000000000 << 64, 0x800000000000FFFF)]:
    out.append(f"divmod {h(a)} {h(b)} {h(a // b)} {h(a % b)}")
for _ in range(200):
    a = rand_bits(4096)
    s = rng.randint(1, 600)
    out.append(f"shl {h(a)} {s} {h(a << s)}")
    out.append(f"shr {h(a)} {s} {h(a >> s)}")
    f = rng.getrandbits(32)
    out.append(f"mulsmall {h(a)} {f} {h(a * f)}")
    m = rng.choice([rng.getrandbits(64) | 2, rng.getrandbits(32) | 2, 1 << rng.randint(1, 63), 65537, 3])
    out.append(f"modsmall {h(a)} {m} {h(a % m)}")
    inc = rng.randint(1, (1 << 63) - 1)
    out.append(f"inc {h(a)} {inc} {h(a + inc)}")
    if a >= inc:
        out.append(f"dec {h(a)} {inc} {h(a - inc)}")
for bits, count in [(64, 40), (256, 30), (1024, 30), (2048, 6), (4096, 3)]:
    for _ in range(count):
        m = rand_bits(bits) | 1
        if m < 3:
            m = 3
        a = rng.randrange(m * 4)  # sometimes not reduced yet
        e = rand_bits(bits if rng.random() < 0.7 else 64)
        out.append(f"powmod {h(a)} {h(e)} {h(m)} {h(pow(a, e, m) if a else 0)}")
        b = rng.randrange(m)
        out.append(f"mulmod {h(a % m)} {h(b)} {h(m)} {h(a % m * b % m)}")
for _ in range(200):
    a = rand_bits(4096)
    nbytes = (a.bit_length() + 7) // 8
    size = nbytes + rng.randint(0, 9)
    le = a.to_bytes(size, "little").hex().upper() or "-"
    be = a.to_bytes(size, "big").hex().upper() or "-"
    out.append(f"stream {h(a)} {size} {le} {be}")
for _ in range(60):
    g = rand_bits(rng.choice([8, 64, 300]))
    a = rand_bits(1024) * (g or 1)
    b = rand_bits(1024) * (g or 1)
    out.append(f"gcd {h(a)} {h(b)} {h(math.gcd(a, b))}")
    if a and b:
        out.append(f"lcm {h(a)} {h(b)} {h(a * b // math.gcd(a, b))}")
for _ in range(80):
    m = rand_bits(rng.choice([16, 64, 512, 1024]))
    if m < 2:
        m = 2
    a = rng.randrange(1, m) if m > 1 else 1
    try:
        inv = h(pow(a, -1, m))
    except ValueError:
        inv = "none"
    out.append(f"modinv {h(a)} {h(m)} {inv}")
print("\n".join(out))

#!/usr/bin/env python3
"""Checks an RSA key with Python integers, independently of the code under test.

Usage: rsa_check.py FILE, where FILE holds lines "name HEX" for n, e, d and,
when present, p, q, dp, dq, qinv. Prints "ok" or the first relation that fails.
"""
import math
import random
import sys


def probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    rng = random.Random(n)
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def main():
    k = {}
    for line in open(sys.argv[1]):
        name, value = line.split()
        k[name] = int(value, 16)
    n, e, d = k["n"], k["e"], k["d"]
    rng = random.Random(7)
    for _ in range(5):
        m = rng.randrange(n)
        if pow(pow(m, e, n), d, n) != m:
            return "m^(e*d) mod n != m"
    if "p" in k:
        p, q = k["p"], k["q"]
        if p * q != n:
            return "p*q != n"
        if not probable_prime(p) or not probable_prime(q):
            return "p or q is not prime"
        lam = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)
        if e * d % lam != 1:
            return "e*d mod lcm(p-1, q-1) != 1"
        if k["dp"] != d % (p - 1) or k["dq"] != d % (q - 1):
            return "dp or dq wrong"
        if k["qinv"] * q % p != 1:
            return "qinv*q mod p != 1"
    return "ok"


print(main())

#!/usr/bin/env python3
"""Independent computation of one IBAA pass, for the expected values in
ibaa_test.cpp. Memory m[i] = (i * 2654435761 + 12345) mod 2^32, a = 7, b = 11."""
M32 = 0xFFFFFFFF


def ibaa_pass(m, a, b):
    m = list(m)
    r = [0] * 256
    for i in range(256):
        x = m[i]
        a = ((((a << 19) & M32) ^ (a >> 13)) + m[(i + 128) % 256]) & M32
        y = (m[x % 256] + a + b) & M32
        m[i] = y
        b = (m[(y >> 8) % 256] + x) & M32
        r[i] = b
    return m, r, a, b


m0 = [(i * 2654435761 + 12345) & M32 for i in range(256)]
m, r, a, b = ibaa_pass(m0, 7, 11)
print("r[0..3] =", [hex(v) for v in r[:4]])
print("r[255] =", hex(r[255]), "m[0] =", hex(m[0]), "m[255] =", hex(m[255]))
print("a =", hex(a), "b =", hex(b))

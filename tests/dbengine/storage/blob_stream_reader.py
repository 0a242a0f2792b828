#!/usr/bin/env python3
"""Independent reader of a compressed BLOB value, written from the stored layout
alone (struct, zlib and bz2 of the Python standard library).

usage: blob_stream_reader.py STORE START NUM_BLOCKS BLOCK_SIZE ALGORITHM OUT

STORE holds the underlying stream; the value starts at byte START and has
NUM_BLOCKS blocks of BLOCK_SIZE plain bytes (the last may be shorter). ALGORITHM
is 1 (zlib) or 2 (bzip2). Each block is a 20-byte little-endian header
(int32 compressed size, int32 plain size, uint32 CRC-32 of the plain bytes
without the usual inversions, int64 offset to the next header) followed by
the compressed bytes. The plain value is written to OUT; any inconsistency
ends the script with status 1 and a message on stderr.
"""
import bz2
import struct
import sys
import zlib

HEADER = struct.Struct("<iiIq")


def engine_crc32(data):
    # The engine starts from 0 and inverts nothing: that is zlib's CRC started
    # from all ones, with the final inversion undone.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def main():
    store, start, num_blocks, block_size, algorithm, out = sys.argv[1:7]
    start, num_blocks, block_size, algorithm = int(start), int(num_blocks), int(block_size), int(algorithm)
    with open(store, "rb") as f:
        data = f.read()
    pos = start
    plain = bytearray()
    for i in range(num_blocks):
        if pos + HEADER.size > len(data):
            fail("block %d: header past the end" % i)
        compressed_size, plain_size, crc, offset = HEADER.unpack_from(data, pos)
        if offset != HEADER.size + compressed_size:
            fail("block %d: offset %d, compressed size %d" % (i, offset, compressed_size))
        body = data[pos + HEADER.size:pos + HEADER.size + compressed_size]
        if len(body) != compressed_size:
            fail("block %d: data past the end" % i)
        if algorithm == 1:
            block = zlib.decompress(body)
        elif algorithm == 2:
            block = bz2.decompress(body)
        else:
            fail("unknown algorithm %d" % algorithm)
        if len(block) != plain_size:
            fail("block %d: %d plain bytes, header says %d" % (i, len(block), plain_size))
        if i < num_blocks - 1 and plain_size != block_size:
            fail("block %d: %d plain bytes in a middle block" % (i, plain_size))
        if engine_crc32(block) != crc:
            fail("block %d: CRC mismatch" % i)
        plain += block
        pos += offset
    with open(out, "wb") as f:
        f.write(plain)


if __name__ == "__main__":
    main()

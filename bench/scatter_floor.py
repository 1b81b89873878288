#!/usr/bin/env python3
"""The least any restore must do for the saved pages of a chunk pair: each
page of a before-image file written at its own place in the chunk and in
its mirror (one positioned write per page and copy, alternating copies, as
the restore does for pages that do not touch), then each file flushed to
stable storage. Nothing else: no checks, no log clearing, no start-up.
restore_bench.sh times it next to trevask and dd, so that the part of
trevask's time that belongs to the storage (scattered page writes and
their flush) shows apart from trevask's own.

    scatter_floor.py PAGESIZE IMAGE CHUNK MIRROR [PAGESIZE IMAGE CHUNK MIRROR ...]

Each page's place comes from its header (its number, a count of 4 KB
units, in the first four bytes, little-endian); the chunks start at offset
0 of their files. Prints the seconds taken.
"""
import os
import sys
import time


def main(argv):
    if len(argv) < 4 or len(argv) % 4 != 0:
        sys.stderr.write(__doc__)
        return 2
    groups = []
    for i in range(0, len(argv), 4):
        size = int(argv[i])
        if size < 4096 or size % 4096 != 0:
            sys.stderr.write("page size must be a multiple of 4096\n")
            return 2
        with open(argv[i + 1], "rb") as f:
            image = f.read()
        groups.append((size, image, argv[i + 2], argv[i + 3]))
    t0 = time.monotonic()
    for size, image, chunk, mirror in groups:
        fds = [os.open(chunk, os.O_WRONLY), os.open(mirror, os.O_WRONLY)]
        try:
            view = memoryview(image)
            for at in range(0, len(image) - size + 1, size):
                page = view[at:at + size]
                where = int.from_bytes(page[0:4], "little") * 4096
                for fd in fds:
                    if os.pwrite(fd, page, where) != size:
                        sys.stderr.write("short write\n")
                        return 1
            for fd in fds:
                os.fsync(fd)
        finally:
            for fd in fds:
                os.close(fd)
    print("%.3f" % (time.monotonic() - t0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

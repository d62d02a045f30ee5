#!/usr/bin/env python3
"""Makes the many-small-files folder of the benchmarks: COUNT files of about
30 bytes, 200 to a folder, as real program folders of interpreted and
packaged applications hold them.

    make_small_files.py FOLDER COUNT
"""
import os
import sys

root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    sub = os.path.join(root, "dir%03d" % (i // 200))
    if i % 200 == 0:
        os.makedirs(sub)
    with open(os.path.join(sub, "file%03d.txt" % (i % 200)), "w") as f:
        f.write("line %d of folder %d, small!\n" % (i % 200, i // 200))

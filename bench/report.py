#!/usr/bin/env python3
"""Medians of the runs in results.txt as a Markdown table, with the ratios
ours/partclone and ours/dd (the floor)."""
import statistics
import sys
from collections import defaultdict


def main():
    results, used_file, reps, scale = sys.argv[1:5]
    runs = defaultdict(list)
    order = []
    for line in open(results):
        s, tool, wall, cpu, rss = line.split()
        if s not in order:
            order.append(s)
        runs[(s, tool)].append((float(wall), float(cpu), int(rss)))
    used = dict((l.split()[0], int(l.split()[1])) for l in open(used_file))

    def med(s, tool, i):
        return statistics.median(r[i] for r in runs[(s, tool)])

    print("scale %s, %s runs per tool, medians" % (scale, reps))
    print()
    print("| set | used MiB | tool | wall s | cpu s | peak RSS MiB | MiB/s of used |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for s in order:
        for tool in ("ours", "partclone", "dd"):
            if (s, tool) not in runs:
                continue
            w = med(s, tool, 0)
            print("| %s | %d | %s | %.2f | %.2f | %d | %.0f |" % (
                s, used[s] >> 20, tool, w, med(s, tool, 1), med(s, tool, 2),
                (used[s] / 1048576) / w if w else 0))
    print()
    print("| set | ours/partclone wall | ours/dd wall |")
    print("|---|---:|---:|")
    for s in order:
        ours = med(s, "ours", 0)
        print("| %s | %.2f | %.2f |" % (s, ours / med(s, "partclone", 0), ours / med(s, "dd", 0)))


if __name__ == "__main__":
    main()

"""Replacing an existing file: pcxwrite of the grey 4096 x 4096 photograph
over the file it wrote before, against write(2) of its exact output to a
new name and a rename over the old file, interleaved in one process; the
ratio of the medians, over several processes (their median kept). Writes
a Markdown table row and prints it.

Usage: replace.py BUILD_DIR PHOTO_RAW OUT_MD   (PHOTO_RAW "" for a made image)
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 4096
PROCESSES = 5
ROUNDS = 15
GOAL = 1.3


def main():
    build_dir, photo, out_md = sys.argv[1:4]
    ratios, times = [], []
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as work:
        subprocess.run(["mkoctfile", "--mex", "-o", os.path.join(work, "write_floor.mex"),
                        os.path.join(HERE, "write_floor.cpp")], check=True, capture_output=True)
        for _ in range(PROCESSES):
            call = "addpath ('%s'); addpath ('%s'); addpath ('%s'); bench_replace ('%s', %d, '%s', %d);" % (
                build_dir, HERE, work, photo, SIDE, work, ROUNDS)
            result = subprocess.run(["octave-cli", "-qfH", "--eval", call], check=True,
                                    capture_output=True, text=True)
            t = dict((name, float(value)) for name, _, value in
                     (line.partition(" ") for line in result.stdout.splitlines()))
            ratios.append(t["replace_write"] / t["replace_floor"])
            times.append(t["replace_write"])
    ratio = statistics.median(ratios)
    text = ("| measure | now | goal | status |\n|---|---|---|---|\n"
            "| pcxwrite replacing an existing grey 4096 x 4096 file, x write(2) to a new name "
            "and a rename over the old | %.2fx (%.1f ms) | <= %.2fx | %s |\n"
            % (ratio, statistics.median(times) * 1e3, GOAL, "met" if ratio <= GOAL else "not met"))
    with open(out_md, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()

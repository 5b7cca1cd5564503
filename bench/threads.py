"""The writers at 1, 2, 4 and 8 threads beside each other: pcxwrite of the
grey 4096 x 4096 photograph, of an RGB 2048 x 2048 image and of a 256 x 256
one, each as a ratio to write(2) of its exact output measured in the same
process, the thread counts interleaved over rounds (the median of the
rounds is kept). Writes a Markdown table and prints it.

Usage: threads.py BUILD_DIR PHOTO_RAW OUT_MD
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 4096
THREADS = (1, 2, 4, 8)
ROUNDS = 3
IMAGES = (("grey", "pcxwrite, grey 4096 x 4096", 1.3),
          ("rgb", "pcxwrite, RGB 2048 x 2048", 1.3),
          ("small", "pcxwrite, grey 256 x 256", None))


def main():
    build_dir, photo, out_md = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["mkoctfile", "--mex", "-o", os.path.join(work, "write_floor.mex"),
                        os.path.join(HERE, "write_floor.cpp")], check=True,
                       capture_output=True)
        runs = {t: [] for t in THREADS}
        for _ in range(ROUNDS):
            for t in THREADS:
                call = "addpath ('%s'); addpath ('%s'); addpath ('%s'); bench_threads ('%s', %d, '%s');" % (
                    build_dir, HERE, work, photo, SIDE, work)
                env = dict(os.environ, TELVANE_THREADS=str(t))
                result = subprocess.run(["octave-cli", "-qfH", "--eval", call], check=True,
                                        capture_output=True, text=True, env=env)
                times = {}
                for line in result.stdout.splitlines():
                    name, _, value = line.partition(" ")
                    times[name] = float(value)
                runs[t].append(times)
    cores = os.cpu_count() or 1
    lines = ["| measure | " + " | ".join("T = %d" % t for t in THREADS) + " | goal | status |",
             "|---|" + "---|" * len(THREADS) + "---|---|"]
    for key, label, goal in IMAGES:
        ratio = {t: statistics.median(r["%s_write" % key] / r["%s_floor" % key] for r in runs[t])
                 for t in THREADS}
        ms = {t: statistics.median(r["%s_write" % key] for r in runs[t]) * 1e3 for t in THREADS}
        cells = ["%.2fx (%.1f ms)" % (ratio[t], ms[t]) for t in THREADS]
        if goal is not None:
            best = THREADS[-1] if cores >= THREADS[-1] else max(t for t in THREADS if t <= cores)
            status = "met" if ratio[best] <= goal else "not met"
            lines.append("| %s, x write(2) | %s | <= %.2fx at T = %d | %s |" % (
                label, " | ".join(cells), goal, best, status))
        else:
            status = "met" if ms[THREADS[-1]] <= ms[1] * 1.05 else "not met"
            lines.append("| %s, x write(2) | %s | T = 8 no slower than T = 1 | %s |" % (
                label, " | ".join(cells), status))
        two = "met" if ms[2] <= ms[1] * 1.05 else "not met"
        lines.append("| %s: T = 2 no slower than T = 1 | %.1f ms | %.1f ms | | | T = 2 <= 1.05 x T = 1 | %s |" % (
            label, ms[1], ms[2], two))
    text = "\n".join(lines) + "\n"
    with open(out_md, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()

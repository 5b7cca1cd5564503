"""Writes docs/performance.md from the pieces of the last scripts/bench run:
the peers' tables (compare.py), every form on the installed package beside
the CMake build (forms.py), the writers by thread count (threads.py),
the reader's cycles (telvane_decode_cycles), pcxread in the host
(decode_host.m) and, when the colour bench has left one, its section. Every
figure on the page is from that one run; the page is never edited by hand.

Usage: performance_page.py OUT_DIR PAGE_MD [COLOUR_MD]
"""
import os
import sys


def read(path):
    with open(path) as f:
        return f.read().rstrip("\n")


def main():
    out_dir, page = sys.argv[1], sys.argv[2]
    colour = sys.argv[3] if len(sys.argv) > 3 else ""
    parts = [
        "# Performance",
        "",
        "Written by `scripts/bench` from its last run; do not edit by hand. Every "
        "figure is measured in the same run as the floor or peer it is held "
        "against, in cycles with the clock taken in that run, or as a ratio. "
        "`TELVANE_THREADS` (1 to 8) and `TELVANE_PATH` "
        "(portable, sse2, avx2, avx512) set the thread count and the kernels "
        "of a process, as the tables below use them.",
        "",
        read(os.path.join(out_dir, "compare.md")),
        "",
        "![telvane against its peers](../bench/last-run.png)",
        "",
        "## Every form, on the installed package",
        "",
        "The package built by `scripts/package` and installed with `pkg install "
        "-local` into a private prefix, as users install it, beside the CMake "
        "release build; the goals are judged on the installed package.",
        "",
        read(os.path.join(out_dir, "forms.md")),
        "",
        "## The writers by thread count",
        "",
        "Each ratio is pcxwrite against write(2) of its exact output in the "
        "same process; the thread counts are interleaved over rounds and the "
        "median kept. The append module (`telvane`) runs no threads by design.",
        "",
        read(os.path.join(out_dir, "threads.md")),
        "",
        "## pcxread in the host",
        "",
        read(os.path.join(out_dir, "decode_host.md")),
        "",
        "## The reader's kernels",
        "",
        "```",
        read(os.path.join(out_dir, "decode_cycles.txt")),
        "```",
    ]
    if colour and os.path.exists(colour):
        parts += ["", read(colour)]  # it brings its own heading
    else:
        parts += ["", "## Colour reduction", "",
                  "Not measured in this run (the colour bench leaves its section in "
                  "build-bench/colour.md)."]
    with open(page, "w") as f:
        f.write("\n".join(parts) + "\n")
    print("written: %s" % page)


if __name__ == "__main__":
    main()

"""Every form the writers take, each call against its floor in the same
process, on the package as users install it (scripts/package, then pkg
install -local into a private prefix) beside the CMake release build: the
photographs in grey, RGB and RGBA, a 1-bit label, 4-bit and 8-bit indexed
pictures, a DCX of four pages, a 16 x 16 image and the append module's
call. The two builds run in turn, a host process each, over interleaved
rounds; each figure is the median of the rounds' ratios. Writes a Markdown
table, every figure beside its goal (judged on the installed build), and
prints it.

The floor is write(2) of the call's exact output to a new file; for forms
whose input is far larger than their output, the larger of that and one
memcpy of the input; for the 16 x 16 image, fopen, fwrite and fclose of its
bytes in host code.

Usage: forms.py ROOT BUILD_DIR OUT_MD
"""
import os
import statistics
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTO = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg"
ROUNDS = 5
RUNS = 3
# name, the call, its goal, whether the input's copy is a floor too
ROWS = [
    ("grey", "pcxwrite, grey 4096 x 4096", 1.3, False),
    ("rgb", "pcxwrite, RGB 2048 x 2048", 1.3, False),
    ("rgba", "pcxwrite, RGBA 2048 x 2048", 1.3, False),
    ("mono", "pcxwrite, 1-bit 8192 x 8192 (a label)", 1.5, True),
    ("idx4", "pcxwrite, 4-bit 4096 x 4096 (16 colours)", 1.5, True),
    ("idx8", "pcxwrite, 8-bit indexed 4096 x 4096 (200 colours)", 1.5, True),
    ("dcx", "pcxwrite, a DCX of four 2048 x 2048 grey pages", 1.3, False),
    ("small", "pcxwrite, 16 x 16, against fopen/fwrite/fclose in host code", 3.0, False),
    ("call", "telvane module call, 4096 x 4096 photograph (one thread)", 1.15, False),
    ("replace", "pcxwrite replacing an existing grey 4096 x 4096 file, against write(2) to a "
     "new name and a rename over the old", 1.3, False),
]
# pcxread of the grey 4096 x 4096 file: in a fresh process and in a warmed
# heap, pixels per second, with its goal in GiB/s.
READS = [("read_fresh", "pcxread, grey 4096 x 4096, in a fresh process"),
         ("read_warm", "pcxread, grey 4096 x 4096, in a warmed heap")]
READ_GOAL = 1.2


def make_data(data):
    """The raw images bench_forms.m reads, row after row."""
    with Image.open(PHOTO) as im:
        rgb4 = im.convert("RGB").resize((4096, 4096), Image.BILINEAR)
    grey = rgb4.convert("L")
    rgb = rgb4.resize((2048, 2048), Image.BILINEAR)
    text = Image.new("L", (2048, 2048), 255)
    draw = ImageDraw.Draw(text)
    for line in range(2048 // 14):
        draw.text((8 + line % 5, line * 14), "LOT %05d  SHIP TO: 42 HARBOUR ROAD  WEIGHT %d KG  "
                  % (line * 37, line % 90) * 2, fill=0)
    mono = text.resize((8192, 8192), Image.NEAREST)
    idx4 = rgb4.quantize(colors=16, dither=Image.Dither.FLOYDSTEINBERG)
    idx8 = rgb4.quantize(colors=200, dither=Image.Dither.NONE)
    files = {"grey": grey.tobytes(), "rgb": rgb.tobytes(),
             "mono": mono.point(lambda v: 1 if v >= 128 else 0).tobytes(),
             "idx4": idx4.tobytes(), "idx8": idx8.tobytes(),
             "map4": bytes(idx4.getpalette()[:48]), "map8": bytes(idx8.getpalette()[:600])}
    for name, b in files.items():
        with open(os.path.join(data, name + ".raw"), "wb") as f:
            f.write(b)


def install(root, work):
    """The package built and installed as a user installs it; returns the
    host code that makes it loadable from the private prefix."""
    subprocess.run([os.path.join(root, "scripts", "package"), work], check=True,
                   capture_output=True)
    tarball = next(os.path.join(work, f) for f in os.listdir(work) if f.endswith(".tar.gz"))
    prefix = os.path.join(work, "prefix")
    os.makedirs(prefix)
    setup = ("pkg ('prefix', '{0}/share', '{0}/arch'); pkg ('local_list', '{0}/packages'); "
             "pkg ('global_list', '{0}/global-packages');").format(prefix)
    env = dict(os.environ, HOME=work, MAKEFLAGS="-j%d" % (os.cpu_count() or 1))
    subprocess.run(["octave-cli", "-qfH", "--no-window-system", "--eval",
                    setup + " pkg ('install', '-local', '%s');" % tarball],
                   check=True, capture_output=True, env=env)
    return setup + " pkg load telvane;", env


def run(load, env, work, data):
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    times = {}
    for program in ("bench_forms ('%s', '%s', %d);" % (data, out, RUNS),
                    "bench_fresh_read ('%s', '%s');" % (data, out)):
        call = "%s addpath ('%s'); addpath ('%s'); %s" % (load, HERE, work, program)
        result = subprocess.run(["octave-cli", "-qfH", "--no-window-system", "--eval", call],
                                check=True, capture_output=True, text=True, env=env)
        for line in result.stdout.splitlines():
            name, _, value = line.partition(" ")
            if value:
                times[name] = float(value)
    return times


def main():
    root, build_dir, out_md = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        for floor in ("write_floor", "copy_floor"):
            subprocess.run(["mkoctfile", "--mex", "-o", os.path.join(work, floor + ".mex"),
                            os.path.join(HERE, floor + ".cpp")], check=True, capture_output=True)
        data = os.path.join(work, "data")
        os.makedirs(data)
        make_data(data)
        installed_load, env = install(root, work)
        builds = {"installed": installed_load, "cmake": "addpath ('%s');" % build_dir}
        runs = {b: [] for b in builds}
        for _ in range(ROUNDS):
            for build, load in builds.items():
                runs[build].append(run(load, env, work, data))
    lines = ["Each call against its floor in the same host process, the two interleaved "
             "(best of %d each); the median of %d rounds, the installed package's process and "
             "the CMake build's in turn, on a machine shared with other work. Threads: the "
             "machine's (%d processors), but the append module's one." % (
                 RUNS, ROUNDS, os.cpu_count() or 1),
             "",
             "| call | installed package | CMake release build | goal | status |",
             "|---|---|---|---|---|"]
    for name, label, goal, copies in ROWS:
        cells = {}
        for build in builds:
            ratios, ms = [], []
            for r in runs[build]:
                floor = r[name + "_floor"]
                if copies:
                    floor = max(floor, r[name + "_copy"])
                ratios.append(r[name + "_write"] / floor)
                ms.append(r[name + "_write"] * 1e3)
            cells[build] = (statistics.median(ratios), statistics.median(ms))
        ratio = cells["installed"][0]
        text = lambda c: "%.2fx (%.2f ms)" % c
        lines.append("| %s | %s | %s | <= %.2fx | %s |" % (
            label, text(cells["installed"]), text(cells["cmake"]), goal,
            "met" if ratio <= goal else "not met"))
    for name, label in READS:
        gib = {b: statistics.median(4096 * 4096 / r[name] / (1 << 30) for r in runs[b])
               for b in builds}
        lines.append("| %s | %.2f GiB/s | %.2f GiB/s | >= %.1f GiB/s | %s |" % (
            label, gib["installed"], gib["cmake"], READ_GOAL,
            "met" if gib["installed"] >= READ_GOAL else "not met"))
    table = "\n".join(lines) + "\n"
    with open(out_md, "w") as f:
        f.write(table)
    print(table)


if __name__ == "__main__":
    main()

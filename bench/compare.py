"""Measures telvane beside its peers in one run, in processor cycles with the
clock taken in the same run, and prints a table of every figure beside its
goal, marked met or not met; draws the ratios against the peers as a chart.

Run by scripts/bench, which builds everything first. Needs Debian's python3-pil
(run with /usr/bin/python3), GraphicsMagick, netpbm, gnuplot and the host
(octave-cli). The host programs are the bench_*.m files beside this one.

Usage: compare.py BUILD_DIR CHART_PNG [TABLE_MD]
(TABLE_MD: the same tables in Markdown, for docs/performance.md)
"""
import io
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 4096
PHOTOS = [
    "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg",
    "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
]
# The kinds of line, and the encoder's goal for each in cycles per byte.
KINDS = [("photo1", 0.5), ("photo2", 0.5), ("photo1_green", 0.5), ("dithered16", 0.5),
         ("gradient", 0.5), ("random", 0.5), ("graphic", 0.5), ("scanned_text", 0.3),
         ("line_art", 0.3)]
# Where the processor has AVX-512 with VBMI2, these kinds' goals instead.
AVX512_GOALS = {"photo1": 0.3, "photo2": 0.3, "scanned_text": 0.2}
SHORT_GOALS = {1: 3.0, 8: 8.0, 64: 18.0}  # ns per line


def make_images(data_dir):
    """Writes the raw SIDE x SIDE grey/index images; returns {name: (path, mode)}."""
    os.makedirs(data_dir, exist_ok=True)
    images = {}

    def keep(name, image):
        path = os.path.join(data_dir, name + ".raw")
        if not os.path.exists(path):
            with open(path, "wb") as out:
                out.write(image.tobytes())
        images[name] = (path, image.mode)

    keep("random", Image.frombytes("L", (SIDE, SIDE), os.urandom(SIDE * SIDE)))
    keep("one_value", Image.new("L", (SIDE, SIDE), 0xA5))
    for i, photo in enumerate(PHOTOS):
        if not os.path.exists(photo):
            sys.exit(f"missing photograph {photo}: run scripts/setup")
        with Image.open(photo) as im:
            keep(f"photo{i + 1}", im.convert("L").resize((SIDE, SIDE), Image.BILINEAR))
    # Palette graphics: a chart-like picture in 12 colours with flat areas,
    # lines, outlines and text, as diagrams, maps and screenshots have.
    graphic = Image.new("P", (SIDE, SIDE), 0)
    graphic.putpalette([c for i in range(256) for c in ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)])
    draw = ImageDraw.Draw(graphic)
    for i in range(40):
        x, y = (i * 733) % SIDE, (i * 1597) % SIDE
        draw.rectangle([x, y, x + 200 + (i * 53) % 900, y + 150 + (i * 31) % 700], fill=1 + i % 11, outline=0)
        draw.ellipse([y, x, y + 300, x + 260], fill=1 + (i * 7) % 11)
    for i in range(0, SIDE, 64):
        draw.line([0, i, SIDE, i], fill=11)
        draw.line([i, 0, i, SIDE], fill=11)
    for i in range(300):
        draw.text(((i * 211) % SIDE, (i * 397) % SIDE), "telvane %d" % i, fill=0)
    keep("graphic", graphic)
    # The other kinds of line the encoder meets: a single RGB plane of a
    # photograph, a dithered 16-colour picture, an 8-bit gradient (runs of
    # 16), scanned text (0 and 255) and line art in grey levels.
    with Image.open(PHOTOS[0]) as im:
        rgb = im.convert("RGB").resize((SIDE, SIDE), Image.BILINEAR)
        keep("photo1_green", rgb.getchannel("G"))
        keep("dithered16", rgb.quantize(colors=16, dither=Image.Dither.FLOYDSTEINBERG))
    keep("gradient", Image.frombytes("L", (SIDE, SIDE), bytes((x // 16) % 256 for x in range(SIDE)) * SIDE))
    text = Image.new("L", (SIDE // 4, SIDE // 4), 255)
    draw = ImageDraw.Draw(text)
    for line in range(SIDE // 4 // 12):
        draw.text((4, line * 12), "The quick brown fox jumps over the lazy dog %d, " % line * 3, fill=0)
    keep("scanned_text", text.resize((SIDE, SIDE), Image.NEAREST).point(lambda v: 0 if v < 128 else 255))
    art = Image.new("L", (SIDE, SIDE), 236)
    draw = ImageDraw.Draw(art)
    for i in range(0, SIDE, 256):
        for j in range(0, SIDE, 128):
            draw.rectangle([i + 8, j + 8, i + 248, j + 120], fill=250, outline=160)
            draw.rectangle([i + 8, j + 8, i + 248, j + 30], fill=60 + (i + j) % 120)
            draw.text((i + 14, j + 12), "Window %d %d" % (i, j), fill=255)
            draw.text((i + 14, j + 40), "File  Edit  View  Help", fill=20)
            draw.line([i + 8, j + 60, i + 248, j + 100], fill=90)
    keep("line_art", art)
    return images


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


RATES = ("bytes_per_second", "items_per_second", "hz")


def run_bench(build_dir, images):
    """Every benchmark three times, in random order, so that a disturbance of
    the shared machine does not fall on one figure alone; each keeps its
    fastest run, and the clock's runs give its spread."""
    args = [os.path.join(build_dir, "bench", "telvane_bench"), "--benchmark_format=json",
            "--benchmark_min_time=0.2", "--benchmark_repetitions=3",
            "--benchmark_enable_random_interleaving=true"]
    args += ["--image=%s:%s:%d" % (name, path, SIDE) for name, (path, _) in images.items()]
    report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    best, clocks = {}, []
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].split("/iterations:")[0].split("/repeats:")[0]
        if name.startswith("clock/"):
            clocks.append(b["hz"])
        rate = next((b[k] for k in RATES if k in b), None)
        kept = best.get(name)
        if kept is None or (rate is not None and rate > next(kept[k] for k in RATES if k in kept)):
            best[name] = b
    return best, clocks


def pillow_seconds_per_byte(path, mode):
    with open(path, "rb") as f:
        image = Image.frombytes(mode, (SIDE, SIDE), f.read())
    if mode == "P":
        image.putpalette(list(range(256)) * 3)
    return best_of(3, lambda: image.save(io.BytesIO(), "PCX")) / (SIDE * SIDE)


def pillow_size(raw_path):
    with open(raw_path, "rb") as f:
        image = Image.frombytes("L", (SIDE, SIDE), f.read())
    out = io.BytesIO()
    image.save(out, "PCX")
    return out.tell()


def command_seconds(argv, out_path, runs=3):
    def run():
        with open(out_path, "wb") as out:
            subprocess.run(argv, check=True, stdout=out, stderr=subprocess.DEVNULL)
    return best_of(runs, run)


def peer_writers(raw_path, work):
    """GraphicsMagick and netpbm writing the grey photograph as PCX, from raw
    bytes and from a PGM file, in seconds."""
    pgm = os.path.join(work, "peer.pgm")
    with open(raw_path, "rb") as f, open(pgm, "wb") as out:
        out.write(b"P5 %d %d 255\n" % (SIDE, SIDE))
        out.write(f.read())
    target = os.path.join(work, "peer.pcx")
    gm = best_of(3, lambda: subprocess.run(
        ["gm", "convert", "-size", "%dx%d" % (SIDE, SIDE), "-depth", "8", "gray:" + raw_path,
         target], check=True))
    netpbm = command_seconds(["ppmtopcx", pgm], target)
    os.unlink(pgm)
    os.unlink(target)
    return {"GraphicsMagick": gm, "netpbm": netpbm}


def floor_seconds(encoded_path, work):
    """What writing the exact output costs the system: write(2) of it to a new
    file in the same folder, best of 7."""
    with open(encoded_path, "rb") as f:
        encoded = f.read()
    target = os.path.join(work, "floor-bench.bin")

    def run():
        if os.path.exists(target):
            os.unlink(target)
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        view = memoryview(encoded)
        while view:
            view = view[os.write(fd, view):]
        os.close(fd)

    t = best_of(7, run)
    os.unlink(target)
    return t


def host(build_dir, program, raw_path, out_path):
    """Runs bench/PROGRAM.m in the host; returns its {name: seconds}."""
    call = "addpath ('%s'); addpath ('%s'); %s ('%s', %d, '%s');" % (
        build_dir, HERE, program, raw_path, SIDE, out_path)
    result = subprocess.run(["octave-cli", "-qfH", "--eval", call], check=True,
                            capture_output=True, text=True)
    times = {}
    for line in result.stdout.splitlines():
        name, _, value = line.partition(" ")
        if value:
            times[name] = float(value)
    return times


class Table:
    def __init__(self):
        self.rows = []
        self.chart = []  # (label, times faster than the peer)

    def section(self, title):
        self.rows.append((title,))

    def row(self, measure, ours, against="", ratio=None, goal="", met=None, peers=""):
        status = "" if met is None else ("met" if met else "not met")
        ratio_text = "" if ratio is None else "%.2fx" % ratio
        self.rows.append((measure, ours, against, ratio_text, goal, status, peers))

    def markdown(self):
        """The table as Markdown, one table per section."""
        out = []
        header = "| measure | telvane | against | ratio | goal | status | peers |\n" + "|---" * 7 + "|"
        for r in self.rows:
            if len(r) == 1:
                out += ["", "#### " + r[0], "", header]
            else:
                out.append("| " + " | ".join(c.replace("|", "/") for c in r) + " |")
        return "\n".join(out) + "\n"

    def print(self):
        header = ("measure", "telvane", "against", "ratio", "goal", "status", "peers")
        widths = [len(h) for h in header]
        for r in self.rows:
            if len(r) > 1:
                widths = [max(w, len(c)) for w, c in zip(widths, r)]
        line = lambda cells: "  ".join(
            c.ljust(w) if i in (0, 4, 5, 6) else c.rjust(w)
            for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
        print(line(header))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print("\n" + r[0] if len(r) == 1 else line(r))


def draw_chart(chart, path, title):
    if not chart or shutil.which("gnuplot") is None:
        print("chart not drawn: gnuplot missing")
        return
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "chart.dat")
        with open(data, "w") as f:
            for label, value in chart:
                f.write('"%s" %.4f\n' % (label, value))
        script = "\n".join([
            "set terminal pngcairo size 900,460 font 'sans,9' noenhanced",
            "set output '%s'" % path,
            "set title '%s'" % title,
            "set style fill solid 0.8 noborder",
            "set boxwidth 0.7",
            "set logscale y 10",
            "set ylabel 'times faster than the peer (log scale)'",
            "set yrange [0.5:*]",
            "set grid ytics",
            "set xtics rotate by -35 left",
            "set key off",
            "set bmargin 10",
            "set rmargin 10",
            "plot '%s' using 0:2:xtic(1) with boxes lc rgb '#3b6ea8', "
            "'' using 0:2:(sprintf('%%.0f', $2)) with labels offset 0,0.7" % data,
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    chart_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build_dir, "bench.png")
    data_dir = os.path.join(build_dir, "bench-data")
    images = make_images(data_dir)
    bench, clocks = run_bench(build_dir, images)
    hz = max(clocks)
    t = Table()
    cycles = lambda seconds: seconds * hz

    def rate_cpb(name):  # cycles per byte of a bytes-per-second benchmark
        return hz / bench[name]["bytes_per_second"]

    def ns_per_item(name):
        return 1e9 / bench[name]["items_per_second"]

    t.section("clock")
    t.row("dependent adds, fastest of %d runs (GHz)" % len(clocks), "%.2f" % (hz / 1e9),
          peers="slowest %.2f, spread %.1f %%" % (min(clocks) / 1e9, 100 * (hz - min(clocks)) / hz))

    paths = sorted({n.split("/")[-1] for n in bench if n.startswith("encode/")},
                   key=["avx512", "avx2", "sse2", "portable"].index)
    fastest = paths[0]
    t.section("encoder, %s path, cycles per input byte (peer: Pillow's PCX encoder)" % fastest)
    for kind, goal in KINDS:
        if fastest == "avx512":
            goal = AVX512_GOALS.get(kind, goal)
        path, mode = images[kind]
        pillow = cycles(pillow_seconds_per_byte(path, mode))
        for rule in ("own", "compact"):
            ours = rate_cpb("encode/%s/%s/%s" % (kind, rule, fastest))
            t.row("%s, %s rule" % (kind, rule), "%.3f c/B" % ours, goal="<= %.1f c/B" % goal,
                  met=ours <= goal, peers="Pillow %.1f c/B (%.0fx)" % (pillow, pillow / ours))
            if rule == "compact":
                t.chart.append(("encoder vs Pillow, " + kind, pillow / ours))
    if len(paths) > 1:
        t.section("encoder, other paths, cycles per input byte, own / compact rule (code as before)")
        for kind, _ in KINDS:
            for p in paths[1:]:
                t.row("%s, %s" % (kind, p), "%.2f / %.2f c/B" % (
                    rate_cpb("encode/%s/own/%s" % (kind, p)), rate_cpb("encode/%s/compact/%s" % (kind, p))))
    t.row("memcpy of a cached 4096-byte line", "%.3f c/B" % rate_cpb("memcpy/line"),
          peers="information only: rep movs, its speed set by the heap's layout")

    t.section("short columns: the append call to /dev/null, 1 MiB of a photograph")
    for m, goal in SHORT_GOALS.items():
        sink = ns_per_item("append/sink/%d" % m)
        stdio = ns_per_item("append/stdio/%d" % m)
        encode = ns_per_item("matrix/own/%s/%d" % (fastest, m))
        t.row("M = %d, ns per line (cycles)" % m, "%.2f ns (%.0f)" % (sink, cycles(sink * 1e-9)),
              goal="<= %g ns" % goal, met=sink <= goal)
        t.row("  of which the encoder / the sink, ns per line", "%.2f / %.2f" % (encode, sink - encode))
        t.row("  the former stdio stream path, ns per line", "%.2f ns" % stdio, against="%.2f" % sink,
              ratio=stdio / sink, goal="sink no slower", met=sink <= stdio * 1.05)
        single = ns_per_item("short/own/%s/%d" % (fastest, m))
        t.row("  one line a call of the line encoder, ns", "%.2f ns" % single)
    m = 4096
    sink, stdio = ns_per_item("append/sink/%d" % m), ns_per_item("append/stdio/%d" % m)
    t.row("M = 4096, ns per line: the sink against the stdio stream",
          "%.0f ns" % sink, against="%.0f ns" % stdio, ratio=sink / stdio, goal="<= 1.05x (kept: sink)",
          met=sink <= stdio * 1.05)

    # The body goals (a block of rows, as the reader's own figures after this
    # table measure it, path by path) are the reader's; this is the whole
    # decode of a large image, transposition included, for information.
    t.section("decoder, whole 4096 x 4096 grey photographs (information; the body's goals are in the reader's table)")
    for name in ("photo1", "photo2"):
        for rule in ("compact", "own"):
            b = bench["decode/%s/%s" % (name, rule)]
            gib = b["bytes_per_second"] / (1 << 30)
            t.row("%s, %s rule" % (name, "pcxwrite's" if rule == "compact" else "telvane's own"),
                  "%.2f GiB/s (%.2f c/B)" % (gib, hz / b["bytes_per_second"]))

    work = data_dir
    photo_raw = images["photo1"][0]
    call = host(build_dir, "bench_host_call", photo_raw, os.path.join(work, "host-bench.bin"))
    call_floor = floor_seconds(os.path.join(work, "host-bench.bin"), work)
    whole = host(build_dir, "bench_pcxwrite", photo_raw, os.path.join(work, "pcxwrite-bench.pcx"))
    whole_floor = floor_seconds(os.path.join(work, "pcxwrite-bench.pcx"), work)
    peers = peer_writers(photo_raw, work)
    peer_text = lambda ours: ", ".join("%s %.0f ms (%.0fx)" % (n, s * 1e3, s / ours)
                                       for n, s in sorted(peers.items()))

    t.section("end to end, the 4096 x 4096 grey photograph photo1")
    ours = call["host_call"]
    # The append module runs no threads by design: its figure is one thread's.
    t.row("host call (one thread) against write(2) of its exact output", "%.1f ms" % (ours * 1e3),
          against="%.1f ms" % (call_floor * 1e3), ratio=ours / call_floor, goal="<= 1.15x",
          met=ours / call_floor <= 1.15,
          peers="host imwrite %.0f ms (%.0fx)" % (call["host_imwrite"] * 1e3, call["host_imwrite"] / ours))
    ours = whole["pcxwrite"]
    t.row("pcxwrite against write(2) of its exact output", "%.1f ms" % (ours * 1e3),
          against="%.1f ms" % (whole_floor * 1e3), ratio=ours / whole_floor, goal="<= 1.3x",
          met=ours / whole_floor <= 1.3,
          peers=peer_text(ours) + ", host imwrite %.0f ms (%.0fx)" % (
              whole["host_imwrite_grey"] * 1e3, whole["host_imwrite_grey"] / ours))
    for name, seconds in sorted(peers.items()):
        t.chart.append(("pcxwrite vs " + name, seconds / ours))
    t.chart.append(("pcxwrite vs host imwrite", whole["host_imwrite_grey"] / ours))
    read = whole["pcxread"]
    gib = SIDE * SIDE / read / (1 << 30)
    t.row("pcxread in the host, pixels per second", "%.2f GiB/s" % gib, goal=">= 1.2 GiB/s",
          met=gib >= 1.2, peers="host imread %.0f ms (%.0fx)" % (whole["host_imread"] * 1e3,
                                                                  whole["host_imread"] / read))
    t.chart.append(("pcxread vs host imread", whole["host_imread"] / read))
    ours_size = os.path.getsize(os.path.join(work, "pcxwrite-bench.pcx"))
    theirs_size = pillow_size(photo_raw)
    t.row("pcxwrite's file size against Pillow's", "%.0f KiB" % (ours_size / 1024),
          against="%.0f KiB" % (theirs_size / 1024), ratio=ours_size / theirs_size, goal="<= 1.01x",
          met=ours_size / theirs_size <= 1.01)
    memory = bench["memory/pcxwrite"]["working_memory"] / (1 << 20)
    t.row("pcxwrite working memory, 4096 x 4096 grey", "%.2f MiB" % memory, goal="<= 4 MiB",
          met=memory <= 4)
    for name in ("host-bench.bin", "pcxwrite-bench.pcx"):
        os.unlink(os.path.join(work, name))

    print("machine: %s, %d cores, %s; images %d x %d; clock %.2f GHz from dependent adds" % (
        platform.machine(), os.cpu_count(), cpu_name(), SIDE, SIDE, hz / 1e9))
    t.print()
    if len(sys.argv) > 3:
        with open(sys.argv[3], "w") as f:
            f.write("machine: %s, %d cores, %s; images %d x %d; clock %.2f GHz from dependent adds\n" % (
                platform.machine(), os.cpu_count(), cpu_name(), SIDE, SIDE, hz / 1e9))
            f.write(t.markdown())
    draw_chart(t.chart, chart_path, "telvane against its peers, one run (%s)" % cpu_name())
    print("\nchart: %s" % chart_path)


if __name__ == "__main__":
    main()

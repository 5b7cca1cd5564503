"""Colour reduction beside Pillow, pngquant and GraphicsMagick, in one run:
quality (PSNR, and PSNR after a Gaussian blur of sigma 1 for dithered
results) on scikit-image's sample photographs and on the bench's 4096 x 4096
photograph, speed on that photograph on 1, 2, 4 and 8 threads side by side
and at 256^2 to 2048^2 (each as a ratio to the peer timed in the same run,
the median of interleaved rounds), and working memory; each goal marked met
or not. The indices are checked to be the same for every count of threads.

The package is measured as users install it: scripts/package builds it and
`pkg install -local` installs it into a private prefix under BUILD_DIR,
from which every host run loads it.

Run by scripts/bench after the build. Needs Debian's python3-pil,
python3-skimage (with SciPy), pngquant, GraphicsMagick and the host
(octave-cli); run with /usr/bin/python3.

Usage: quantize_compare.py BUILD_DIR [MARKDOWN]
Prints the tables, and writes them as a markdown section to MARKDOWN when
given.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter
import skimage

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 4096
PHOTO = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg"
SAMPLES = ["astronaut.png", "chelsea.png", "coffee.png", "hubble_deep_field.jpg", "ihc.png",
           "motorcycle_left.png", "retina.jpg", "rocket.jpg"]
COUNTS = [256, 16, 2]
THREADS = [1, 2, 4, 8]
# The speed goals: Pillow's time over ours with Floyd-Steinberg, on the
# machine's own count of threads (at most 8).
GOAL_QUANTIZE = 20   # quantize and remap, against pcxquantize (rgb, 256)
GOAL_REMAP = 3       # remap, against mapping to the same 256-colour map
GOAL_PNGQUANT = 10   # pngquant's whole run, against pcxquantize (rgb, 256)
# The smaller sizes of the same photograph, against Pillow's quantize (256)
# with Floyd-Steinberg; and the cost per pixel of the size below the
# threading threshold against the next one's.
SIZES = [256, 512, 1024, 2048]
GOAL_SIZES = 10
GOAL_PER_PIXEL = 2   # 1024^2's time per pixel at most twice 2048^2's
ROUNDS = 3


def sample_set():
    folder = os.path.join(os.path.dirname(skimage.__file__), "data")
    images = {}
    for name in SAMPLES:
        with Image.open(os.path.join(folder, name)) as im:
            images[os.path.splitext(name)[0]] = np.asarray(im.convert("RGB"))
    return images


def photograph(side=SIDE):
    if not os.path.exists(PHOTO):
        sys.exit(f"missing photograph {PHOTO}: run scripts/setup bench")
    with Image.open(PHOTO) as im:
        return np.asarray(im.convert("RGB").resize((side, side), Image.BILINEAR))


def psnr(a, b, blur=False):
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    if blur:
        sigma = (1, 1, 0) if a.ndim == 3 else 1
        a = gaussian_filter(a, sigma)
        b = gaussian_filter(b, sigma)
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)


# Every peer on one core, as the module runs.
ONE_CORE = dict(os.environ, OMP_NUM_THREADS="1", OMP_THREAD_LIMIT="1")


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


# ---- The peers ---------------------------------------------------------------

def pillow(img, n, dither):
    """Median cut, then for dithering its Floyd-Steinberg remap to that
    palette. Returns the result, the time of the cut and of the remap."""
    im = Image.fromarray(img)
    p, t_cut = timed(lambda: im.quantize(n, method=Image.Quantize.MEDIANCUT,
                                         dither=Image.Dither.NONE))
    if not dither:
        return np.asarray(p.convert("RGB")), t_cut, 0.0, p
    q, t_map = timed(lambda: im.quantize(palette=p, dither=Image.Dither.FLOYDSTEINBERG))
    return np.asarray(q.convert("RGB")), t_cut, t_map, p


def pillow_quantize_time(img, reps):
    """The best of `reps` runs of Pillow's quantize (256) with
    Floyd-Steinberg, as a user calls it."""
    im = Image.fromarray(img)
    best = float("inf")
    for _ in range(reps):
        _, t = timed(lambda: im.quantize(256, dither=Image.Dither.FLOYDSTEINBERG))
        best = min(best, t)
    return best


def pillow_mono(img):
    return np.asarray(Image.fromarray(img).convert("L").convert("1").convert("L"))


def pngquant(img, n, dither, work):
    src = os.path.join(work, "pq-in.png")
    dst = os.path.join(work, "pq-out.png")
    Image.fromarray(img).save(src, compress_level=1)
    args = ["pngquant", "--force", "--output", dst] + ([] if dither else ["--nofs"]) + [str(n), src]
    _, seconds = timed(lambda: subprocess.run(args, check=True, env=ONE_CORE))
    with Image.open(dst) as im:
        return np.asarray(im.convert("RGB")), seconds


def graphicsmagick(img, n, dither, work):
    src = os.path.join(work, "gm-in.ppm")
    dst = os.path.join(work, "gm-out.ppm")
    Image.fromarray(img).save(src)
    args = ["gm", "convert", "-limit", "threads", "1", src, "-dither" if dither else "+dither",
            "-colors", str(n), dst]
    _, seconds = timed(lambda: subprocess.run(args, check=True, env=ONE_CORE))
    with Image.open(dst) as im:
        return np.asarray(im.convert("RGB")), seconds


# ---- telvane, through the host -------------------------------------------------

def install_package(build_dir):
    """Builds the package with scripts/package and installs it with
    `pkg install -local` into a fresh prefix under BUILD_DIR; returns the
    prefix."""
    root = os.path.dirname(HERE)
    out = os.path.join(build_dir, "colour-bench")
    prefix = os.path.join(out, "prefix")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(prefix)
    tarball = subprocess.run([os.path.join(root, "scripts", "package"), out], check=True,
                             capture_output=True, text=True).stdout.strip().splitlines()[-1]
    script = (f"pkg ('prefix', '{prefix}/share', '{prefix}/arch'); "
              f"pkg ('local_list', '{prefix}/packages'); "
              f"pkg ('global_list', '{prefix}/global-packages'); "
              f"pkg ('install', '-local', '{tarball}');")
    subprocess.run(["octave-cli", "-qfH", "--eval", script], check=True, capture_output=True)
    return prefix


def load_package(prefix):
    """Host code that loads the package from `prefix`."""
    return (f"pkg ('prefix', '{prefix}/share', '{prefix}/arch'); "
            f"pkg ('local_list', '{prefix}/packages'); "
            f"pkg ('global_list', '{prefix}/global-packages'); pkg load telvane;")


class Host:
    """Collects jobs for bench/quantize_run.m and runs them in one host,
    with the package installed at `prefix`."""

    def __init__(self, prefix, work):
        self.prefix, self.work, self.jobs = prefix, work, []

    def add(self, name, kind, img, arg, dither, reps=1):
        k = len(self.jobs)
        src = os.path.join(self.work, f"host-{name}.raw")
        out = os.path.join(self.work, f"host-{k}.out")
        if not os.path.exists(src):
            with open(src, "wb") as f:
                f.write(np.asfortranarray(img).tobytes(order="F"))
        if kind == "map":
            path = os.path.join(self.work, f"host-{k}.pal")
            with open(path, "wb") as f:
                f.write(bytes(arg))
            arg = path
        h, w = img.shape[:2]
        c = img.shape[2] if img.ndim == 3 else 1
        self.jobs.append((kind, src, h, w, c, arg, dither, out, reps))
        return k

    def run(self, threads=None, only=None):
        """Runs the jobs (those numbered in `only`, else all) in one host, on
        `threads` threads (else the machine's own)."""
        chosen = [j for k, j in enumerate(self.jobs) if only is None or k in only]
        jobs = os.path.join(self.work, "jobs.txt")
        with open(jobs, "w") as f:
            for j in chosen:
                f.write(" ".join(str(x) for x in j) + "\n")
        env = dict(os.environ)
        env.pop("TELVANE_THREADS", None)
        if threads is not None:
            env["TELVANE_THREADS"] = str(threads)
        result = subprocess.run(["octave-cli", "-qfH", os.path.join(HERE, "quantize_run.m"),
                                 self.prefix, jobs], check=True, capture_output=True, text=True,
                                env=env)
        times = [float(x) for x in result.stdout.split()]
        results = []
        for (kind, _, h, w, _, _, _, out, _), t in zip(chosen, times):
            data = np.fromfile(out, dtype=np.uint8)
            shape = (h, w) if kind == "mono" else (h, w, 3)
            results.append((data.reshape(shape, order="F"), t))
        return results


def peak_rss_mib(script, threads):
    """The host's peak resident memory running `script`, in MiB."""
    env = dict(os.environ, TELVANE_THREADS=str(threads))
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "octave-cli", "-qfH", "--eval", script],
                         check=True, capture_output=True, text=True, env=env)
    return int(out.stderr.strip().splitlines()[-1]) / 1024


def working_memory(prefix, raw, threads):
    # The image read at its exact size, so that reading it takes no more
    # memory than holding it.
    load = (load_package(prefix) + f" fid = fopen ('{raw}'); img = reshape (fread (fid, "
            f"[{SIDE * SIDE * 3} 1], 'uint8=>uint8'), {SIDE}, {SIDE}, 3); fclose (fid);")
    base = peak_rss_mib(load + f" x = zeros ({SIDE}, {SIDE}, 'uint8'); x(:) = 1; map = rand (256, 3);",
                        threads)
    used = peak_rss_mib(load + " [x, map] = pcxquantize (img, 256);", threads)
    return used - base


# ---- The table ---------------------------------------------------------------

def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = tempfile.mkdtemp(prefix="telvane-quantize-")
    try:
        prefix = install_package(build_dir)
        report(prefix, work, sys.argv[2] if len(sys.argv) > 2 else None)
    finally:
        shutil.rmtree(work)


def machine_threads():
    """The threads the module takes by itself: the processors this process
    may use, at most 8."""
    return min(len(os.sched_getaffinity(0)), 8)


def report(prefix, work, markdown):
    samples = sample_set()
    photo = photograph()
    images = list(samples.items()) + [("photo", photo)]
    host = Host(prefix, work)
    jobs = {}
    for name, img in images:
        reps = 3 if name == "photo" else 1
        for n in COUNTS:
            for dither in ("none", "floyd-steinberg"):
                jobs[name, n, dither] = host.add(name, "choose", img, n, dither, reps)
        jobs[name, "mono"] = host.add(name, "mono", img, 0, "floyd-steinberg", reps)
    # Mapping to Pillow's 256-colour palette of the photograph, both dithered.
    _, t_cut, t_pil_map, p256 = pillow(photo, 256, True)
    palette = p256.getpalette()[: 3 * 256]
    jobs["remap"] = host.add("photo", "map", photo, palette, "floyd-steinberg", 3)
    ours = host.run()

    quality = {}  # (tool, image, n, dithered) -> dB
    times = {}
    for name, img in images:
        for n in COUNTS:
            for dither in (False, True):
                result, t = ours[jobs[name, n, "floyd-steinberg" if dither else "none"]]
                quality["telvane", name, n, dither] = psnr(img, result, dither)
                times["telvane", name, n, dither] = t
                r, tc, tm, _ = pillow(img, n, dither)
                quality["Pillow", name, n, dither] = psnr(img, r, dither)
                times["Pillow", name, n, dither] = tc + tm
                if n == 2 and name == "photo":
                    continue  # the goals take no peer but Pillow at 2 colours
                r, t = pngquant(img, n, dither, work)
                quality["pngquant", name, n, dither] = psnr(img, r, dither)
                times["pngquant", name, n, dither] = t
                r, t = graphicsmagick(img, n, dither, work)
                quality["GraphicsMagick", name, n, dither] = psnr(img, r, dither)
                times["GraphicsMagick", name, n, dither] = t
        grey = np.asarray(Image.fromarray(img).convert("L"))
        bw, _ = ours[jobs[name, "mono"]]
        quality["telvane", name, "mono"] = psnr(grey, bw, True)
        quality["Pillow", name, "mono"] = psnr(grey, pillow_mono(img), True)

    names = list(samples)

    def set_mean(tool, n, dither):
        return float(np.mean([quality[tool, name, n, dither] for name in names]))
    rows = []

    def goal(what, value, target, met, unit="dB"):
        rows.append((what, value, target, "met" if met else "not met", unit))

    for where in ("set", "photo"):
        def q(tool, n, dither):
            return set_mean(tool, n, dither) if where == "set" else quality[tool, "photo", n, dither]
        for dither in (False, True):
            kind = "blurred PSNR, dithered" if dither else "PSNR, undithered"
            for n in COUNTS:
                ours_q = q("telvane", n, dither)
                pil = q("Pillow", n, dither)
                goal(f"{where} {n:>3} colours, {kind}: vs Pillow", ours_q, f">= {pil:.2f}",
                     ours_q >= pil)
                if n == 2:
                    continue
                pq = q("pngquant", n, dither)
                # The photograph dithered to 256 colours: at least pngquant's
                # default run; elsewhere within 0.5 dB of it.
                margin = 0 if (where, n, dither) == ("photo", 256, True) else 0.5
                goal(f"{where} {n:>3} colours, {kind}: vs pngquant", ours_q,
                     f">= {pq - margin:.2f}", ours_q >= pq - margin)
                gm = q("GraphicsMagick", n, dither)
                rows.append((f"{where} {n:>3} colours, {kind}: GraphicsMagick", gm, "", "", "dB"))
        keys = names if where == "set" else ["photo"]
        ours_bw = float(np.mean([quality["telvane", k, "mono"] for k in keys]))
        pil_bw = float(np.mean([quality["Pillow", k, "mono"] for k in keys]))
        goal(f"{where} 1 bit, blurred PSNR: vs Pillow convert(\"1\")", ours_bw, f">= {pil_bw:.2f}",
             ours_bw >= pil_bw)

    # Speed on 1, 2, 4 and 8 threads: the photograph to 256 colours and the
    # remap to Pillow's map, both with Floyd-Steinberg, each host run timed
    # beside a fresh run of Pillow's quantize and remap.
    speed_jobs = [jobs["photo", 256, "floyd-steinberg"], jobs["remap"]]
    default = machine_threads()
    judged = max(t for t in THREADS if t <= default)  # the goals' column
    by_threads = {}
    for t in THREADS:
        results = host.run(t, speed_jobs)
        _, t_cut_now, t_map_now, _ = pillow(photo, 256, True)
        by_threads[t] = dict(ours=results[0][1], remap=results[1][1],
                             pillow=t_cut_now + t_map_now, pillow_map=t_map_now,
                             same=all(np.array_equal(results[k][0], ours[speed_jobs[k]][0])
                                      for k in range(2)))
    t_pq = times["pngquant", "photo", 256, True]
    t_gm = times["GraphicsMagick", "photo", 256, True]
    speed = [
        ("photo 256 FS: Pillow quantize + remap / ours", "pillow", "ours", GOAL_QUANTIZE),
        ("photo remap to a 256 palette, FS: Pillow / ours", "pillow_map", "remap", GOAL_REMAP),
    ]
    speed_rows = []
    for what, peer, mine, target in speed:
        ratios = [by_threads[t][peer] / by_threads[t][mine] for t in THREADS]
        ratio = by_threads[judged][peer] / by_threads[judged][mine]
        speed_rows.append((what, ratios, f">= {target}", "met" if ratio >= target else "not met"))
    for what, peer_time, target in [("photo 256 FS: pngquant whole run / ours", t_pq, GOAL_PNGQUANT),
                                    ("photo 256 FS: GraphicsMagick whole run / ours", t_gm, None)]:
        ratios = [peer_time / by_threads[t]["ours"] for t in THREADS]
        ratio = peer_time / by_threads[judged]["ours"]
        verdict = "" if target is None else ("met" if ratio >= target else "not met")
        speed_rows.append((what, ratios, "" if target is None else f">= {target}", verdict))
    scaling = [("photo 256 FS: ours on 1 thread / ours", "ours"),
               ("photo remap, FS: ours on 1 thread / ours", "remap")]
    for what, mine in scaling:
        ratios = [by_threads[1][mine] / by_threads[t][mine] for t in THREADS]
        ok = all(ratios[k + 1] >= 1 for k in range(len(THREADS) - 1))
        speed_rows.append((what, ratios, "never < 1", "met" if ok else "not met"))
    same = all(by_threads[t]["same"] for t in THREADS)
    memory = {t: working_memory(prefix, host.jobs[jobs["photo", 256, "none"]][1], t)
              for t in (1, 8)}

    # The smaller sizes of the photograph, on the machine's own threads:
    # rounds of the host's run and Pillow's, interleaved; each ratio the
    # median of its rounds.
    small = {side: photograph(side) for side in SIZES}
    size_jobs = {side: host.add(f"photo{side}", "choose", small[side], 256, "floyd-steinberg",
                                max(3, 2 ** 22 // side ** 2)) for side in SIZES}
    rounds = []
    for _ in range(ROUNDS):
        results = host.run(None, [size_jobs[side] for side in SIZES])
        ours_t = {side: results[k][1] for k, side in enumerate(SIZES)}
        pil_t = {side: pillow_quantize_time(small[side], 3) for side in SIZES}
        rounds.append((ours_t, pil_t))
    by_size = {}
    for side in SIZES:
        ratios = sorted(p[side] / o[side] for o, p in rounds)
        by_size[side] = dict(ratio=ratios[len(ratios) // 2],
                             ours=float(np.median([o[side] for o, _ in rounds])),
                             pillow=float(np.median([p[side] for _, p in rounds])))
    per_pixel = {side: by_size[side]["ours"] / side ** 2 for side in SIZES}
    size_rows = []
    for side in SIZES:
        r = by_size[side]["ratio"]
        size_rows.append((f"{side}^2 256 FS: Pillow quantize (256) / ours", r, f">= {GOAL_SIZES}",
                          "met" if r >= GOAL_SIZES else "not met", "x"))
    pp = per_pixel[1024] / per_pixel[2048]
    size_rows.append(("1024^2 time per pixel / 2048^2's", pp, f"<= {GOAL_PER_PIXEL}",
                      "met" if pp <= GOAL_PER_PIXEL else "not met", "x"))
    # Each size against the next larger, the photograph itself last.
    seconds = [by_size[side]["ours"] for side in SIZES] + [by_threads[judged]["ours"]]
    slower = [side for k, side in enumerate(SIZES) if seconds[k] > seconds[k + 1]]
    size_rows.append(("sizes slower than the next larger one", float(len(slower)), "0",
                      "met" if not slower else "not met", ""))

    lines = []
    lines.append(f"colour reduction; set: {', '.join(names)} (mean of dB); photo: {SIDE} x {SIDE}")
    lines.append(f"{'measure':62} {'telvane':>9}  {'goal':>9}")
    for what, value, target, met, unit in rows:
        lines.append(f"{what:62} {value:6.2f} {unit}  {target:>9}  {met}")
    head = "  ".join(f"{'T=' + str(t):>7}" for t in THREADS)
    lines.append(f"{'speed (ratio, same run)':62} {head}  goal (at T={judged})")
    for what, ratios, target, met in speed_rows:
        cells = "  ".join(f"{r:6.1f}x" for r in ratios)
        lines.append(f"{what:62} {cells}  {target} {met}")
    times_line = "  ".join(f"T={t} {by_threads[t]['ours']:.3f} s / remap {by_threads[t]['remap']:.3f} s"
                           for t in THREADS)
    lines.append(f"photo 256 colours, FS: telvane {times_line}; Pillow "
                 f"{by_threads[THREADS[-1]]['pillow']:.2f} s (remap {by_threads[THREADS[-1]]['pillow_map']:.2f} s), "
                 f"pngquant {t_pq:.2f} s, GraphicsMagick {t_gm:.2f} s")
    lines.append(f"{'by size, on the machine threads (median of rounds)':62} {'ratio':>9}  {'goal':>9}")
    for what, value, target, met, unit in size_rows:
        lines.append(f"{what:62} {value:7.2f}{unit:1}  {target:>9}  {met}")
    lines.append("  ".join(f"{side}^2 ours {1e3 * by_size[side]['ours']:.2f} ms, Pillow "
                           f"{1e3 * by_size[side]['pillow']:.1f} ms" for side in SIZES))
    lines.append(f"{'indices and palette the same on 1, 2, 4 and 8 threads':62} "
                 f"{'yes' if same else 'NO'}")
    lines.append(f"{'working memory beyond image and indices, photo 256, T=1 (MiB)':62} "
                 f"{memory[1]:7.1f}    a few MiB  {'met' if memory[1] <= 8 else 'not met'}")
    lines.append(f"{'working memory beyond image and indices, photo 256, T=8 (MiB)':62} "
                 f"{memory[8]:7.1f}")
    print("\n".join(lines))
    if markdown:
        write_markdown(markdown, names, rows, speed_rows, by_threads, judged, same, memory,
                       t_pq, t_gm, size_rows, by_size)
    if not same:
        sys.exit("colour reduction gave different indices for different counts of threads")


def write_markdown(path, names, rows, speed_rows, by_threads, judged, same, memory, t_pq, t_gm,
                   size_rows, by_size):
    md = ["## Colour reduction", "",
          f"Quality on scikit-image's samples ({', '.join(names)}; mean of dB) and on the "
          f"{SIDE} x {SIDE} photograph; dithered results compared after a Gaussian blur of "
          "sigma 1. The indices are the same for every count of threads.", "",
          "| measure | telvane | goal | |", "|---|---:|---:|---|"]
    for what, value, target, met, unit in rows:
        md.append(f"| {what.strip()} | {value:.2f} {unit} | {target} | {met} |")
    md += ["", f"Speed on the photograph, each figure a ratio of two times of the same run "
           f"(the goals are judged at T={judged}, the most this machine gives the module).", "",
           "| measure | " + " | ".join(f"T={t}" for t in THREADS) + " | goal | |",
           "|---|" + "---:|" * len(THREADS) + "---:|---|"]
    for what, ratios, target, met in speed_rows:
        md.append(f"| {what} | " + " | ".join(f"{r:.1f}x" for r in ratios) + f" | {target} | {met} |")
    md += ["", "| seconds | " + " | ".join(f"T={t}" for t in THREADS) + " |",
           "|---|" + "---:|" * len(THREADS)]
    md.append("| pcxquantize (rgb, 256), FS | " +
              " | ".join(f"{by_threads[t]['ours']:.3f}" for t in THREADS) + " |")
    md.append("| pcxquantize (rgb, map), FS | " +
              " | ".join(f"{by_threads[t]['remap']:.3f}" for t in THREADS) + " |")
    md.append("| Pillow quantize + remap, same run | " +
              " | ".join(f"{by_threads[t]['pillow']:.2f}" for t in THREADS) + " |")
    md.append("| Pillow remap, same run | " +
              " | ".join(f"{by_threads[t]['pillow_map']:.3f}" for t in THREADS) + " |")
    md += ["", f"By size, the photograph resized, on the machine's own threads (at most 8): "
           f"each ratio the median of {ROUNDS} interleaved rounds.", "",
           "| measure | figure | goal | |", "|---|---:|---:|---|"]
    for what, value, target, met, unit in size_rows:
        md.append(f"| {what} | {value:.2f}{unit} | {target} | {met} |")
    md += ["", "| milliseconds | " + " | ".join(f"{side}^2" for side in SIZES) + " |",
           "|---|" + "---:|" * len(SIZES)]
    md.append("| pcxquantize (rgb, 256), FS | " +
              " | ".join(f"{1e3 * by_size[side]['ours']:.2f}" for side in SIZES) + " |")
    md.append("| Pillow quantize (256), same rounds | " +
              " | ".join(f"{1e3 * by_size[side]['pillow']:.1f}" for side in SIZES) + " |")
    md += ["", f"pngquant {t_pq:.2f} s, GraphicsMagick {t_gm:.2f} s (one core each). "
           f"Indices the same on 1, 2, 4 and 8 threads: {'yes' if same else 'no'}. "
           f"Working memory beyond the image and its indices: {memory[1]:.1f} MiB on one thread "
           f"(goal a few MiB: {'met' if memory[1] <= 8 else 'not met'}), {memory[8]:.1f} MiB on 8.",
           ""]
    with open(path, "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()

"""Measures telvane beside its peers, in one run, and prints a table of ratios.

Run by scripts/bench, which builds everything first. Needs Debian's python3-pil
(run with /usr/bin/python3), GraphicsMagick and the host (octave-cli).

Usage: compare.py BUILD_DIR
"""
import io
import json
import os
import platform
import subprocess
import sys
import time

from PIL import Image, ImageDraw

SIDE = 4096
PHOTOS = [
    "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg",
    "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
]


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


def pillow_rate(path, mode):
    with open(path, "rb") as f:
        image = Image.frombytes(mode, (SIDE, SIDE), f.read())
    if mode == "P":
        image.putpalette(list(range(256)) * 3)
    seconds = best_of(3, lambda: image.save(io.BytesIO(), "PCX"))
    return SIDE * SIDE / seconds


def encoder_rates(build_dir, images):
    args = [os.path.join(build_dir, "bench", "telvane_bench"), "--benchmark_format=json",
            "--benchmark_min_time=0.3",
            "--benchmark_filter=^(image/|memcpy|shortLine|encode/one_value|pcxwrite/|decode/|appendLines)"]
    args += ["--image=%s:%s:%d" % (name, path, SIDE) for name, (path, _) in images.items()]
    report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    rates, ratios = {}, {}
    for b in report["benchmarks"]:
        b["name"] = b["name"].split("/iterations:")[0]
        if b["name"].startswith("appendLines/"):
            rates[b["name"]] = 1e9 / b["items_per_second"]  # ns per line
            continue
        rates[b["name"]] = b.get("working_memory") or b.get("bytes_per_second") or b["real_time"]
        if b["name"].startswith("image/"):
            ratios[b["name"][6:]] = b["ratio"]
    return rates, ratios


# What both host scripts share: the best time of n runs, and the module's
# call on a fresh file.
HOST_HELPERS = r"""
addpath ('%(build)s');
function t = best (f, n)
  t = Inf;
  for i = 1:n
    s = tic; f (); t = min (t, toc (s));
  end
end
function module (out, lines)
  unlink (out); telvane (out, lines);
end
"""

HOST = HOST_HELPERS + r"""
fid = fopen ('%(photo)s'); img = fread (fid, [%(side)d, %(side)d], 'uint8=>uint8'); fclose (fid);
%% The same matrix for every writer: its columns are the lines.
out = '%(out)s';
function raw (out, img)
  fid = fopen (out, 'w'); fwrite (fid, img); fclose (fid);
end
function host_pcx (out, img)
  imwrite (img, [out '.pcx']);
end
t_raw = best (@() raw (out, img), 7);
t_mod = best (@() module (out, img), 7);
t_imw = best (@() host_pcx (out, img), 2);
printf ('%%.6f %%.6f %%.6f\n', t_raw, t_mod, t_imw);
module (out, img);   %% its exact output stays for the measure of the limit
unlink ([out '.pcx']);
"""


PCXWRITE = HOST_HELPERS + r"""
out = '%(out)s';
fid = fopen ('%(grey)s'); lines = fread (fid, [%(side)d, %(side)d], 'uint8=>uint8'); fclose (fid);
grey = lines.';                                   %% H x W, as the host holds images
fid = fopen ('%(rgb)s'); raw = fread (fid, Inf, 'uint8=>uint8'); fclose (fid);
rgb = permute (reshape (raw, 3, %(rgbside)d, %(rgbside)d), [3 2 1]);
rgb_lines = reshape (permute (rgb, [2 3 1]), %(rgbside)d, []);   %% R, G, B line of each row
t_grey = best (@() pcxwrite (out, grey), 7);
t_grey_mod = best (@() module (out, lines), 7);
t_rgb = best (@() pcxwrite (out, rgb), 7);
t_rgb_mod = best (@() module (out, rgb_lines), 7);
t_imw = best (@() imwrite (grey, [out '.pcx']), 2);
pcxwrite (out, grey);
copyfile (out, [out '.kept']);
t_read = best (@() pcxread (out), 7);
t_imread = best (@() imread (out), 3);
assert (isequal (imread (out), pcxread (out)));
printf ('%%.6f %%.6f %%.6f %%.6f %%.6f %%.6f %%.6f\n', t_grey, t_grey_mod, t_rgb, t_rgb_mod, t_imw, t_read, t_imread);
unlink (out); unlink ([out '.pcx']);
"""

RGB_SIDE = 2048


def pcxwrite_times(build_dir, grey_path, out_dir):
    rgb_path = os.path.join(out_dir, "photo1-rgb-%d.raw" % RGB_SIDE)
    if not os.path.exists(rgb_path):
        with Image.open(PHOTOS[0]) as im:
            with open(rgb_path, "wb") as out:
                out.write(im.convert("RGB").resize((RGB_SIDE, RGB_SIDE), Image.BILINEAR).tobytes())
    script = PCXWRITE % {"build": build_dir, "grey": grey_path, "rgb": rgb_path, "side": SIDE,
                         "rgbside": RGB_SIDE, "out": os.path.join(out_dir, "pcxwrite-bench.pcx")}
    result = subprocess.run(["octave-cli", "-qfH", "--eval", script], check=True,
                            capture_output=True, text=True)
    return [float(x) for x in result.stdout.split()[-7:]]


def limit_time(raw_path, encoded_path, out_dir):
    """What the host call cannot beat: a copy of its input and one write(2) of
    its exact output to a file on the same filesystem, best of 7."""
    with open(raw_path, "rb") as f:
        raw = f.read()
    with open(encoded_path, "rb") as f:
        encoded = f.read()
    target = os.path.join(out_dir, "limit-bench.bin")

    def run():
        bytearray(raw)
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


def pillow_size(raw_path, mode):
    with open(raw_path, "rb") as f:
        image = Image.frombytes(mode, (SIDE, SIDE), f.read())
    out = io.BytesIO()
    image.save(out, "PCX")
    return out.tell()


def host_times(build_dir, photo_path, out_dir):
    script = HOST % {"build": build_dir, "photo": photo_path, "side": SIDE,
                     "out": os.path.join(out_dir, "host-bench.bin")}
    result = subprocess.run(["octave-cli", "-qfH", "--eval", script], check=True,
                            capture_output=True, text=True)
    return [float(x) for x in result.stdout.split()[-3:]]


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    data_dir = os.path.join(build_dir, "bench-data")
    images = make_images(data_dir)
    rates, encoded_ratio = encoder_rates(build_dir, images)
    rows = []
    sizes = []

    def row(what, ours, theirs, goal, unit="MiB/s"):
        ratio = ours / theirs
        rows.append((what, ours, theirs, ratio, goal, unit))

    mib = 1 << 20
    for name in ["random", "photo1", "photo2", "graphic"]:
        path, mode = images[name]
        ours = rates["image/" + name] / mib
        goal = 10 if name == "random" else 3
        row(f"encodeLine vs Pillow PCX, {name}", ours, pillow_rate(path, mode) / mib, goal)
    row("encodeLine one value vs memcpy", rates["encode/one_value"] / mib, rates["memcpy"] / mib, 1.0)
    for name in ["random", "photo1", "photo2", "photo1_green", "dithered16", "gradient",
                 "scanned_text", "line_art", "graphic"]:
        row(f"encodeLine {name} vs memcpy", rates["image/" + name] / mib, rates["memcpy"] / mib, 0.4)
    for m, goal in ((1, 10), (8, 20), (64, 60)):
        ns = rates[f"appendLines/{m}"]
        rows.append((f"appendMatrix to /dev/null, M = {m} (ns/line)", ns, goal, ns / goal,
                     "<= 1", "ns"))
    for name in ["photo1", "graphic"]:
        t_raw, t_mod, t_imw = host_times(build_dir, images[name][0], data_dir)
        t_limit = limit_time(images[name][0], os.path.join(data_dir, "host-bench.bin"), data_dir)
        rows.append((f"host call vs memcpy + write(2), {name} (time)", t_mod * 1e3, t_limit * 1e3,
                     t_mod / t_limit, "<= 1.5", "ms"))
        sizes.append((name, encoded_ratio[name]))
        rows.append((f"host call vs raw fwrite, {name} (time)", t_mod * 1e3, t_raw * 1e3,
                     t_mod / t_raw, "<= 1.5", "ms"))
        rows.append((f"host imwrite PCX vs call, {name} (time)", t_imw * 1e3, t_mod * 1e3,
                     t_imw / t_mod, ">= 30", "ms"))

    t_grey, t_grey_mod, t_rgb, t_rgb_mod, t_imw, t_read, t_imread = pcxwrite_times(
        build_dir, images["photo1"][0], data_dir)
    rows.append(("pcxwrite vs laid-out call, grey (time)", t_grey * 1e3, t_grey_mod * 1e3,
                 t_grey / t_grey_mod, "<= 1.5", "ms"))
    rows.append((f"pcxwrite vs laid-out call, RGB {RGB_SIDE} (time)", t_rgb * 1e3, t_rgb_mod * 1e3,
                 t_rgb / t_rgb_mod, "<= 1.5", "ms"))
    rows.append(("host imwrite PCX vs pcxwrite, grey (time)", t_imw * 1e3, t_grey * 1e3,
                 t_imw / t_grey, ">= 100", "ms"))
    ours_size = os.path.getsize(os.path.join(data_dir, "pcxwrite-bench.pcx.kept"))
    theirs_size = pillow_size(images["photo1"][0], "L")
    rows.append(("pcxwrite file size vs Pillow's, photo1 (bytes)", ours_size / 1024, theirs_size / 1024,
                 ours_size / theirs_size, "<= 1.01", "KiB"))
    rows.append(("host imread PCX vs pcxread, grey (time)", t_imread * 1e3, t_read * 1e3,
                 t_imread / t_read, ">= 10", "ms"))
    row("core decode, photo-like lines vs memcpy", rates["decode/photo_like"] / mib,
        rates["memcpy"] / mib, "1 GiB/s")
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, "
          f"{cpu_name()}; images {SIDE} x {SIDE}")
    print(f"{'measure':40} {'telvane':>12} {'peer':>12} {'ratio':>8}  goal")
    for what, ours, theirs, ratio, goal, unit in rows:
        goal_text = goal if isinstance(goal, str) else f">= {goal}"
        if goal == "1 GiB/s":
            goal_text = f">= 1 GiB/s: {'met' if ours >= 1024 else 'not met'}"
        print(f"{what:40} {ours:9.1f} {unit:5} {theirs:9.1f} {unit:5} {ratio:7.2f}  {goal_text}")
    for name, ratio in sizes:
        print(f"encoded size of {name}: {ratio:.2f} x the raw bytes (the host call writes that much more)")
    for m in (1, 8, 64):
        print(f"short line M = {m:<3} {rates[f'shortLine/{m}']:8.1f} ns per line")
    print(f"pcxwrite working memory, {SIDE} x {SIDE} grey: {rates['pcxwrite/working_memory'] / mib:.2f} MiB "
          f"(goal: a few MiB)")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


if __name__ == "__main__":
    main()

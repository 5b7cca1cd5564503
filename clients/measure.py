"""Measures which other programs read what pcxwrite writes, and which
programs' PCX files pcxread reads, pixel for pixel; writes docs/clients.md.

Run by scripts/clients, which installs the programs and builds the
modules first:
  /usr/bin/python3 clients/measure.py BUILD_DIR DOCS_PAGE
Other modes, used by itself: --qt LIST (Qt's reader over a list of files).

Each file pcxwrite writes is decoded by every reader found installed; each
result is compared with the picture pcxwrite was given, and with the
file's own bytes as this script's decoder reads them, which decides, for
every difference, whether the file or the reader is right.
"""
import collections
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEIGHT = 5
WIDTHS = [1, 7, 9, 16, 37, 641, 4000]
REVERSE_WIDTHS = [1, 7, 37, 641]
if os.environ.get("TELVANE_CLIENTS_WIDTHS"):  # a quicker run, for working on the script
    WIDTHS = REVERSE_WIDTHS = [int(w) for w in os.environ["TELVANE_CLIENTS_WIDTHS"].split(",")]


# ---------------------------------------------------------------- pictures

def lcg(seed):
    x = seed & 0xFFFFFFFF
    while True:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        yield x >> 8


def levels(w, h, modulo, seed):
    """Runs broken by noise: long runs, short runs and lone bytes."""
    r = lcg(seed)
    out = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            v = next(r) % modulo if next(r) % 5 == 0 else ((x // 3 + y) * 7) % modulo
            out[y * w + x] = v
    return bytes(out)


def colour_map(n, seed):
    r = lcg(seed)
    return [(next(r) % 256, next(r) % 256, next(r) % 256) for _ in range(n)]


# The forms pcxwrite writes, as (name, what is given to pcxwrite).
FORMS = [
    ("1-bit black and white", "mono"),
    ("1-bit, two colours", "indexed1"),
    ("16 colours (4 planes)", "indexed4"),
    ("grey levels (8 bits)", "grey"),
    ("256 colours (8 bits)", "indexed8"),
    ("true colour (3 planes)", "truecolour"),
    ("true colour and alpha (4 planes)", "rgba"),
    ("1-bit label as BitDepth 8", "mono8"),
]


def picture(kind, w, h, seed):
    """(pixel planes as bytes, map or None, alpha or None, intended RGBA)."""
    n = w * h
    alpha = None
    if kind in ("mono", "mono8"):
        idx = levels(w, h, 2, seed)
        cmap = [(0, 0, 0), (255, 255, 255)]
    elif kind == "indexed1":
        idx = levels(w, h, 2, seed)
        cmap = [(200, 30, 40), (20, 60, 220)]
    elif kind == "indexed4":
        idx = levels(w, h, 16, seed)
        cmap = colour_map(16, seed)
    elif kind == "indexed8":
        idx = levels(w, h, 256, seed)
        cmap = colour_map(256, seed)
    elif kind == "grey":
        idx = levels(w, h, 256, seed)
        cmap = [(i, i, i) for i in range(256)]
    else:
        planes = [levels(w, h, 256, seed + p) for p in range(3)]
        if kind == "rgba":
            alpha = levels(w, h, 256, seed + 9)
        rgba = bytearray(4 * n)
        for i in range(n):
            rgba[4 * i:4 * i + 4] = bytes((planes[0][i], planes[1][i], planes[2][i],
                                           alpha[i] if alpha else 255))
        return b"".join(planes), None, alpha, bytes(rgba)
    rgba = bytearray(4 * n)
    for i in range(n):
        rgba[4 * i:4 * i + 3] = bytes(cmap[idx[i]])
        rgba[4 * i + 3] = 255
    return idx, (None if kind in ("grey", "mono") else cmap), None, bytes(rgba)


# ---------------------------------------------------------------- images

def read_pnm(path):
    """A PBM, PGM, PPM or PAM file as (width, height, RGBA bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(None, 1) for line in data[3:end - 7].decode().splitlines()
                      if line.strip() and not line.startswith("#"))
        w, h = int(fields["WIDTH"]), int(fields["HEIGHT"])
        depth, maxval = int(fields["DEPTH"]), int(fields["MAXVAL"])
        body = data[end:]
    else:
        tokens, pos = [], 2
        need = 2 if magic == b"P4" else 3
        while len(tokens) < need:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            tokens.append(int(data[start:pos]))
        pos += 1
        w, h = tokens[0], tokens[1]
        maxval = tokens[2] if need == 3 else 1
        depth = {b"P4": 1, b"P5": 1, b"P6": 3}[magic]
        body = data[pos:]
        if magic == b"P4":
            stride = (w + 7) // 8
            bits = bytearray(w * h)
            for y in range(h):
                for x in range(w):
                    # PBM: 1 is black.
                    bits[y * w + x] = 0 if body[y * stride + x // 8] >> (7 - x % 8) & 1 else 1
            body, maxval = bytes(bits), 1
    size = 2 if maxval > 255 else 1
    out = bytearray(4 * w * h)
    for i in range(w * h):
        px = []
        for c in range(depth):
            at = (i * depth + c) * size
            v = body[at] if size == 1 else (body[at] << 8 | body[at + 1])
            px.append(v * 255 // maxval if maxval != 255 else v)
        if depth <= 2:
            rgba = (px[0], px[0], px[0], px[1] if depth == 2 else 255)
        else:
            rgba = (px[0], px[1], px[2], px[3] if depth == 4 else 255)
        out[4 * i:4 * i + 4] = bytes(rgba)
    return w, h, bytes(out)


def write_ppm(path, w, h, rgba, kind="ppm"):
    with open(path, "wb") as f:
        if kind == "pgm":
            f.write(b"P5\n%d %d\n255\n" % (w, h) + bytes(rgba[4 * i] for i in range(w * h)))
        elif kind == "pbm":
            stride = (w + 7) // 8
            body = bytearray(stride * h)
            for y in range(h):
                for x in range(w):
                    if rgba[4 * (y * w + x)] == 0:  # black is 1
                        body[y * stride + x // 8] |= 0x80 >> (x % 8)
            f.write(b"P4\n%d %d\n" % (w, h) + bytes(body))
        else:
            f.write(b"P6\n%d %d\n255\n" % (w, h) +
                    b"".join(rgba[4 * i:4 * i + 3] for i in range(w * h)))


# ---------------------------------------------------------------- the file's bytes

def decode_pcx(data, bytes_per_line=None, force_rle=False, split_rows=False):
    """The pixels a PCX file's bytes hold, as (width, height, RGBA), reading
    lines of BYTES_PER_LINE bytes (the header's by default) from the decoded
    body, run-length decoded if the header says so or FORCE_RLE; with
    SPLIT_ROWS, each row still the header's planes x bytes per line, but its
    planes taken BYTES_PER_LINE apart from its start. None if the bytes do
    not hold that many lines."""
    if len(data) < 128 or data[0] != 10:
        return None
    enc, bits, planes = data[2], data[3], data[65]
    xmin, ymin, xmax, ymax = struct.unpack_from("<4H", data, 4)
    bpl = struct.unpack_from("<H", data, 66)[0]
    w, h = xmax - xmin + 1, ymax - ymin + 1
    use = bytes_per_line or bpl
    need = h * planes * max(use, bpl)
    end = len(data)
    trailing = None
    if bits == 8 and planes == 1 and len(data) >= 128 + 769 and data[-769] == 12:
        trailing = data[-768:]
        end = len(data) - 769
    body = bytearray()
    if enc == 1 or force_rle:
        i = 128
        while len(body) < need and i < end:
            b = data[i]
            i += 1
            if b >= 0xC0:
                if i >= end:
                    break
                body += bytes((data[i],)) * (b & 0x3F)
                i += 1
            else:
                body.append(b)
    else:
        body = bytearray(data[128:128 + need])
    if len(body) < h * planes * use:
        return None
    row = planes * (bpl if split_rows else use)
    line = lambda y, p: body[y * row + p * use:y * row + (p + 1) * use]
    if bits not in (1, 8) or use < (w * bits + 7) // 8:
        return None
    header_pal = [tuple(data[16 + 3 * k:19 + 3 * k]) for k in range(16)]
    out = bytearray(4 * w * h)
    for y in range(h):
        ls = [line(y, p) for p in range(planes)]
        for x in range(w):
            if bits == 8 and planes >= 3:
                px = (ls[0][x], ls[1][x], ls[2][x], ls[3][x] if planes == 4 else 255)
            elif bits == 8:
                v = ls[0][x]
                px = (tuple(trailing[3 * v:3 * v + 3]) if trailing else (v, v, v)) + (255,)
            elif bits == 1:
                v = 0
                for p in range(planes):
                    v |= (ls[p][x // 8] >> (7 - x % 8) & 1) << p
                px = header_pal[v] + (255,)
            else:
                return None
            out[4 * (y * w + x):4 * (y * w + x) + 4] = bytes(px)
    return w, h, bytes(out)


def file_faults(data):
    """What is wrong with a PCX file's bytes, as a sentence, or None."""
    if len(data) < 128 or data[0] != 10:
        return "it is not a PCX file"
    width, bits, planes, bpl, enc = header_facts(data)
    height = struct.unpack_from("<H", data, 10)[0] - struct.unpack_from("<H", data, 6)[0] + 1
    fewest = (width * bits + 7) // 8
    if bpl < fewest:
        return ("its header gives %d bytes per line where %d pixels at %d bit%s need %d"
                % (bpl, width, bits, "s" if bits > 1 else "", fewest))
    need = height * planes * bpl
    got = 0
    if enc == 1:
        i, end = 128, len(data)
        if bits == 8 and planes == 1 and len(data) >= 128 + 769 and data[-769] == 12:
            end -= 769
        while i < end and got < need:
            if data[i] >= 0xC0:
                if i + 1 >= end:
                    break
                got += data[i] & 0x3F
                i += 2
            else:
                got += 1
                i += 1
    else:
        got = len(data) - 128
    if got < need:
        return ("its body holds %d of the %d line bytes its header asks for (%d rows of %d "
                "plane%s of %d bytes)" % (got, need, height, planes, "s" if planes > 1 else "",
                                          bpl))
    return None


def header_facts(data):
    enc, bits, planes = data[2], data[3], data[65]
    xmin, _, xmax, _ = struct.unpack_from("<4H", data, 4)
    bpl = struct.unpack_from("<H", data, 66)[0]
    return xmax - xmin + 1, bits, planes, bpl, enc


# ---------------------------------------------------------------- readers

def run(argv, env=None, timeout=120, shell=False):
    try:
        p = subprocess.run(argv, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 124, "", "timed out"
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def first_line(text):
    for line in text.splitlines():
        line = line.strip()
        if line:
            line = re.sub(r"/\S*/", "", line)
            return re.sub(r" @ 0x[0-9a-f]+", "", line)[:140]
    return ""


def run_to_file(argv, out, shell=False):
    """Runs a reader that writes OUT: why it wrote nothing, or None."""
    rc, _, err = run(argv, shell=shell)
    if rc != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
        return first_line(err) or "exit %d, no message" % rc
    return None


def pnm_reader(argv_of):
    """A command-line reader: ARGV_OF(in, out) writes a PNM/PAM file."""
    def read(path, out):
        argv = argv_of(path, out)
        failure = run_to_file(argv, out, shell=isinstance(argv, str))
        if failure is not None:
            return None, failure
        try:
            return read_pnm(out), None
        except Exception as e:  # a half-written output
            return None, "unreadable output: %s" % e
    return read


def png_reader(argv_of):
    """A command-line reader: ARGV_OF(in, out) writes a PNG file, which
    Pillow decodes."""
    def read(path, out):
        out = out + ".png"
        failure = run_to_file(argv_of(path, out), out)
        if failure is not None:
            return None, failure
        return pillow_read(out, None)
    return read


def pillow_read(path, out):
    from PIL import Image
    try:
        with Image.open(path) as im:
            im.load()
            rgba = im.convert("RGBA")
            return (rgba.width, rgba.height, rgba.tobytes()), None
    except Exception as e:
        return None, first_line(str(e)) or type(e).__name__


def client_reader(binary):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")

    def read(path, out):
        rc, _, err = run([binary, "read", path, out], env=env)
        if rc != 0:
            return None, first_line(err) or "exit %d, no message" % rc
        return read_pnm(out), None
    return read


def qt_batch(files, work):
    """Qt's reader over every file in one process: {file: (image, message)}."""
    listing = os.path.join(work, "qt.list")
    with open(listing, "w") as f:
        for i, path in enumerate(files):
            f.write("%s\t%s\n" % (path, os.path.join(work, "qt-%d.pam" % i)))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    rc, out, err = run(["/usr/bin/python3", os.path.abspath(__file__), "--qt", listing],
                       env=env, timeout=1800)
    said = dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)
    results = {}
    for i, path in enumerate(files):
        pam = os.path.join(work, "qt-%d.pam" % i)
        if said.get(path) == "ok" and os.path.exists(pam):
            results[path] = (read_pnm(pam), None)
        else:
            results[path] = (None, said.get(path, first_line(err) or "no answer"))
    return results


def qt_main(listing):
    from PyQt5.QtGui import QGuiApplication, QImage, QImageReader
    app = QGuiApplication(["clients"])  # noqa: F841 (loads the format plugins)
    for line in open(listing):
        path, out = line.rstrip("\n").split("\t")
        reader = QImageReader(path, b"pcx")
        image = reader.read()
        if image.isNull():
            print("%s\t%s" % (path, reader.errorString() or "no image"), flush=True)
            continue
        image = image.convertToFormat(QImage.Format_RGBA8888)
        w, h = image.width(), image.height()
        bits = image.constBits()
        bits.setsize(image.sizeInBytes())
        raw = bytes(bits)
        stride = image.bytesPerLine()
        with open(out, "wb") as f:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                    % (w, h))
            for y in range(h):
                f.write(raw[y * stride:y * stride + 4 * w])
        print("%s\tok" % path, flush=True)


def gimp_batch(files, work):
    """GIMP in batch mode over every file: {file: (image, message)}."""
    script = os.path.join(work, "gimp.scm")
    outs = {path: os.path.join(work, "gimp-%d.png" % i) for i, path in enumerate(files)}
    with open(script, "w") as f:
        f.write("""(define (telvane-conv in out)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE in in)))
         (layer (car (gimp-image-merge-visible-layers img CLIP-TO-IMAGE))))
    (file-png-save2 RUN-NONINTERACTIVE img layer out out 0 9 0 0 0 0 0 0 0)
    (gimp-image-delete img)))
(define (telvane-try in out) (catch #f (telvane-conv in out)))
""")
        for path, out in outs.items():
            f.write('(telvane-try "%s" "%s")\n' % (path, out))
    home = os.path.join(work, "gimp-home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home)
    rc, out, err = run(["gimp", "-i", "-d", "-f", "-n", "--batch-interpreter",
                        "plug-in-script-fu-eval", "-b", '(load "%s")' % script,
                        "-b", "(gimp-quit 0)"], env=env, timeout=3600)
    text = (out + "\n" + err).splitlines()
    messages = {}
    for k, line in enumerate(text):
        for path in files:
            if "'%s'" % path in line or path + ":" in line:
                messages.setdefault(path, first_line(line.replace(path, "FILE")))
    results = {}
    for path, png in outs.items():
        if os.path.exists(png):
            results[path] = pillow_read(png, None)
        else:
            results[path] = (None, messages.get(path, "refused, no message"))
    return results


# ---------------------------------------------------------------- comparing

def rgb_of(b):
    return bytes(v for i, v in enumerate(b) if i % 4 != 3)


def compare(form, data, want, got):
    """(status, how, why, example) of one reader's result: status 'exact',
    'differs' or 'refused'; how it differs (or the reader's message), what
    the file's bytes say, and the first pixel that differs."""
    image, message = got
    if image is None:
        return "refused", message, None, None
    w, h, rgba = image
    ww = header_facts(data)[0]
    hh = len(want) // 4 // ww
    if (w, h) != (ww, hh):
        return ("differs", "a picture of another size",
                "the header's window is %d x %d" % (ww, hh), "%d x %d" % (w, h))
    if rgb_of(rgba) == rgb_of(want):
        if rgba[3::4] == want[3::4]:
            return "exact", None, None, None
        if set(rgba[3::4]) == {255}:
            return "exact", "no alpha", None, None
        return "differs", "the alpha differs", None, None
    return ("differs",) + diagnose(form, data, want, rgba)


def diagnose(form, data, want, got):
    """How a reader's pixels differ, what the file's bytes say, an example."""
    width, bits, planes, bpl, enc = header_facts(data)
    height = len(want) // 4 // width
    fewest = (width * bits + 7) // 8
    g, wnt = rgb_of(got), rgb_of(want)
    ref = decode_pcx(data)
    holds = ("the file's bytes decode to the picture given"
             if ref is not None and rgb_of(ref[2]) == wnt
             else "THE FILE'S BYTES DO NOT DECODE TO THE PICTURE GIVEN")
    bad = [i for i in range(width * height) if g[3 * i:3 * i + 3] != wnt[3 * i:3 * i + 3]]
    first = bad[0]
    example = "width %d, x %d y %d: %s for %s" % (width, first % width, first // width,
                                                  g[3 * first:3 * first + 3].hex(),
                                                  wnt[3 * first:3 * first + 3].hex())
    if form == "mono" and g == bytes(255 - v for v in wnt):
        return ("every pixel inverted, black shown white",
                "%s: colour 0 of the header palette is black (00 00 00) and colour 1 white, "
                "and the black pixels are 0 bits; the reader swaps them" % holds, example)
    if form == "indexed1":
        colour0 = bytes(data[16:19])  # the header palette's first entry
        bw = b"".join(b"\0\0\0" if wnt[3 * i:3 * i + 3] == colour0 else b"\xff" * 3
                      for i in range(width * height))
        if g == bw:
            return ("black and white, not the header palette's two colours",
                    "%s: the header palette holds the two colours" % holds, example)
        if g == bytes(255 - v for v in bw):
            return ("black and white inverted, not the header palette's two colours",
                    "%s: the header palette holds the two colours; bit 0 is colour 0"
                    % holds, example)
    if bits == 8 and planes == 1 and all(a == (b >> 2) * 255 // 63 for a, b in zip(g, wnt)):
        return ("the palette's colours kept at 6 bits a level",
                "%s: the trailing palette holds 8 bits a level" % holds, example)
    if set(g) == {0}:
        return ("a black picture", holds, example)
    if bpl != fewest:
        padded = ("%s: bytes per line is even, one more than the pixels need, as the format "
                  "asks" % holds)
        sheared = decode_pcx(data, bytes_per_line=fewest)
        if sheared is not None and rgb_of(sheared[2]) == g:
            return ("reads lines of the width's bytes, not the header's bytes per line: each "
                    "line's padding byte taken as the next line's first pixel",
                    padded + "; the reader ignores the field", example)
        split = decode_pcx(data, bytes_per_line=fewest, split_rows=True)
        if planes > 1 and split is not None and rgb_of(split[2]) == g:
            return ("takes a row's planes the width's bytes apart, not the header's bytes per "
                    "line: the padding byte read as the next plane's first pixel",
                    padded + "; the reader uses the field for the row but not for its "
                    "planes", example)
    if enc == 0:
        as_rle = decode_pcx(data, force_rle=True)
        if as_rle is not None and rgb_of(as_rle[2]) == g:
            return ("decodes the uncompressed lines as run-length ones",
                    "%s: the header's encoding byte is 0, each line as its bytes are" % holds,
                    example)
    if form == "rgba":
        over = bytes(want[i] * want[i - i % 4 + 3] // 255 for i in range(len(want)) if i % 4 != 3)
        if all(abs(a - b) <= 1 for a, b in zip(g, over)):
            return ("the colours composited over black (the fourth plane taken as alpha "
                    "and applied)", "%s: the format gives a fourth 8-bit plane no meaning, "
                    "so what a reader makes of it is its choice" % holds, example)
    cols = sorted({i % width for i in bad})
    rows = sorted({i // width for i in bad})
    last_byte = bits == 1 and width % 8 and cols[0] >= width // 8 * 8
    if last_byte:
        how = "pixels wrong in each line's last byte, the one the width fills in part"
    elif len(bad) * 2 > width * height:
        how = "most pixels wrong"
    else:
        how = "some pixels wrong"
    if rows[0] > 0 and not last_byte:
        how += ", from the second row on"
    why = holds + {0: "; the header's encoding byte is 0, each line as its bytes are",
                   1: ""}.get(enc, "")
    if last_byte:
        why += ("; a line's last byte holds the row's last pixels in its high bits (the "
                "first pixel is a byte's highest bit) and zeros after them")
    return how, why, example


# ---------------------------------------------------------------- octave

def octave(build, script):
    rc, out, err = run(["octave-cli", "-qfH", "--no-window-system", "--eval",
                        "addpath ('%s'); %s" % (build, script)], timeout=3600)
    if rc != 0:
        sys.exit("clients: octave failed: %s" % (err.strip() or out.strip()))
    return out


def mat(values, rows, cols, cls="uint8"):
    """An Octave expression for a row-major ROWS x COLS matrix."""
    return "%s (reshape ([%s], %d, %d).')" % (cls, " ".join(map(str, values)), cols, rows)


def write_forms(build, work):
    """Every form pcxwrite writes, at every width, both encodings, both
    paddings: [(file, form, width, encoding, padding, intended RGBA)]."""
    cases, lines = [], []
    for k, (_, kind) in enumerate(FORMS):
        for w in WIDTHS:
            planes, cmap, alpha, want = picture(kind, w, HEIGHT, 1000 * k + w)
            src = os.path.join(work, "src-%s-%d" % (kind, w))
            with open(src, "wb") as f:
                f.write(planes)
            chans = 3 if kind in ("truecolour", "rgba") else 1
            read = ("permute (reshape (fread (fid = fopen ('%s'), Inf, 'uint8=>uint8'), "
                    "%d, %d, %d), [2 1 3]); fclose (fid);" % (src, w, HEIGHT, chans))
            lines.append("img = %s" % read)
            args = ["img"]
            if kind == "mono":
                lines.append("img = logical (img);")
            if cmap is not None:
                lines.append("map = %s / 255;" % mat([v for c in cmap for v in c], len(cmap), 3,
                                                      "double"))
                args.append("map")
                args += ['"BitDepth"', {"indexed1": "1", "indexed4": "4"}.get(kind, "8")]
            if alpha is not None:
                with open(src + ".alpha", "wb") as f:
                    f.write(alpha)
                lines.append("alpha = reshape (fread (fid = fopen ('%s.alpha'), Inf, "
                             "'uint8=>uint8'), %d, %d).'; fclose (fid);" % (src, w, HEIGHT))
                args += ['"Alpha"', "alpha"]
            for enc in ("rle", "none"):
                for pad in ("even", "none"):
                    f = os.path.join(work, "%s-%d-%s-%s.pcx" % (kind, w, enc, pad))
                    opts = ['"Compression"', '"%s"' % enc]
                    if pad == "none":
                        opts += ['"Padding"', '"none"']
                    lines.append("pcxwrite ('%s', %s);" % (f, ", ".join(args + opts)))
                    cases.append((f, kind, w, enc, pad, want))
    script = os.path.join(work, "write_forms.m")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    octave(build, "source ('%s');" % script)
    return cases


def pcxread_batch(build, files, work):
    """pcxread over every file: {file: (image, message)}, RGBA as it gives it."""
    outs = {path: os.path.join(work, "pcxread-%d.pam" % i) for i, path in enumerate(files)}
    listing = os.path.join(work, "pcxread.list")
    with open(listing, "w") as f:
        for path, out in outs.items():
            f.write("%s\t%s\n" % (path, out))
    script = """
fid = fopen ('%s'); lines = {}; while (ischar (l = fgetl (fid))) lines{end+1} = l; endwhile; fclose (fid);
for k = 1:numel (lines)
  p = strsplit (lines{k}, "\\t");
  try
    [img, map, alpha] = pcxread (p{1});
    if (! isempty (map))
      rgb = reshape (uint8 (round (255 * map(double (img) + 1, :))), [size(img), 3]);
    elseif (islogical (img))
      rgb = repmat (uint8 (255 * img), [1 1 3]);
    elseif (size (img, 3) == 1)
      rgb = repmat (img, [1 1 3]);
    else
      rgb = img;
    endif
    if (isempty (alpha))
      alpha = 255 * ones (rows (img), columns (img), "uint8");
    endif
    px = permute (cat (3, rgb, alpha), [3 2 1]);
    out = fopen (p{2}, "w");
    fprintf (out, "P7\\nWIDTH %%d\\nHEIGHT %%d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n", columns (img), rows (img));
    fwrite (out, px(:)); fclose (out);
  catch err
    printf ("%%s\\t%%s\\n", p{1}, strrep (err.message, "\\n", " "));
  end_try_catch
endfor
""" % listing
    out = octave(build, script)
    said = dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)
    return {path: ((read_pnm(pam), None) if path not in said else
                   (None, first_line(said[path].replace(path, "FILE"))))
            for path, pam in outs.items()}


# ---------------------------------------------------------------- the readers found

def found_readers(clients_bin):
    """[(name, version, read function or batch, batch?)] of what is installed."""
    readers = []

    def version_of(argv, pattern):
        rc, out, err = run(argv)
        m = re.search(pattern, out + err)
        return m.group(1) if m else "?"

    if shutil.which("gm"):
        readers.append(("GraphicsMagick", version_of(["gm", "version"], r"GraphicsMagick (\S+)"),
                        png_reader(lambda i, o: ["gm", "convert", i, "-depth", "8", "png:" + o]),
                        False))
    if os.path.exists("/usr/bin/convert"):
        readers.append(("ImageMagick", version_of(["/usr/bin/convert", "-version"],
                                                  r"ImageMagick (\S+)"),
                        png_reader(lambda i, o: ["/usr/bin/convert", i, "-depth", "8",
                                                 "png:" + o]), False))
    if shutil.which("pcxtoppm"):
        readers.append(("netpbm pcxtoppm", version_of(["pcxtoppm", "-version"],
                                                      r"Netpbm Version: Netpbm (\S+)"),
                        pnm_reader(lambda i, o: "pcxtoppm '%s' > '%s'" % (i, o)), False))
    try:
        import PIL
        readers.append(("Pillow", PIL.__version__, pillow_read, False))
    except ImportError:
        pass
    if shutil.which("ffmpeg"):
        readers.append(("ffmpeg", version_of(["ffmpeg", "-version"], r"ffmpeg version (\S+)"),
                        pnm_reader(lambda i, o: ["ffmpeg", "-v", "error", "-i", i, "-frames:v",
                                                 "1", "-c:v", "pam", "-pix_fmt", "rgba", "-y",
                                                 o]), False))
    for name, binary in [("SDL2_image", "sdl2"), ("SDL_image 1.2", "sdl1"),
                         ("FreeImage", "freeimage"), ("DevIL", "devil"),
                         ("Allegro 4", "allegro4"), ("Allegro 5", "allegro5")]:
        path = os.path.join(clients_bin, binary)
        if os.path.exists(path):
            rc, out, _ = run([path, "version"])
            readers.append((name, out.strip(), client_reader(path), False))
    rc, out, _ = run(["/usr/bin/python3", "-c",
                      "import PyQt5.QtCore as c, PyQt5.QtGui as g; "
                      "print(c.QT_VERSION_STR, b'pcx' in [bytes(f) for f in "
                      "g.QImageReader.supportedImageFormats()])"],
                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if rc == 0 and out.split()[1] == "True":
        rc2, kif, _ = run(["dpkg-query", "-W", "-f=${Version}", "kimageformat-plugins"])
        readers.append(("Qt (kimageformats)", "Qt %s, kimageformats %s" % (
            out.split()[0], kif.split("-")[0] if rc2 == 0 else "?"), qt_batch, True))
    if shutil.which("gimp"):
        readers.append(("GIMP", version_of(["gimp", "--version"], r"version (\S+)"),
                        gimp_batch, True))
    return readers


# ---------------------------------------------------------------- the reverse

def reverse_files(work, clients_bin, readers):
    """Other writers' PCX files: [(writer, what, file, source RGBA)]."""
    out = []
    names = {r[0] for r in readers}
    sources = {}
    for w in REVERSE_WIDTHS:
        _, _, _, colour = picture("truecolour", w, HEIGHT, 7 + w)
        few_idx = levels(w, HEIGHT, 16, 9 + w)
        few_map = colour_map(16, 9 + w)
        few = b"".join(bytes(few_map[v]) + b"\xff" for v in few_idx)
        grey_l = levels(w, HEIGHT, 256, 11 + w)
        grey = b"".join(bytes((v, v, v, 255)) for v in grey_l)
        bw_l = levels(w, HEIGHT, 2, 13 + w)
        bw = b"".join(b"\xff\xff\xff\xff" if v else b"\0\0\0\xff" for v in bw_l)
        for kind, rgba, ext in [("colour", colour, "ppm"), ("16 colours", few, "ppm"),
                                ("grey", grey, "pgm"), ("black and white", bw, "pbm")]:
            path = os.path.join(work, "rsrc-%s-%d.%s" % (kind.replace(" ", "_"), w, ext))
            write_ppm(path, w, HEIGHT, rgba, ext)
            sources[(kind, w)] = (path, rgba)

    def add(writer, what, kind, w, make):
        src, rgba = sources[(kind, w)]
        f = os.path.join(work, "by-%s-%s-%s-%d.pcx" % (re.sub(r"\W+", "_", writer),
                                                       re.sub(r"\W+", "_", what), kind[:4], w))
        ok = make(src, f)
        if ok and os.path.exists(f) and os.path.getsize(f) > 0:
            out.append((writer, what, f, rgba))

    sh = lambda argv: run(argv)[0] == 0
    for w in REVERSE_WIDTHS:
        for kind in ("colour", "16 colours", "grey", "black and white"):
            if "GraphicsMagick" in names:
                add("GraphicsMagick", kind, kind, w, lambda s, f: sh(["gm", "convert", s, f]))
            if "ImageMagick" in names:
                add("ImageMagick", kind, kind, w,
                    lambda s, f: sh(["/usr/bin/convert", s, f]))
            if "netpbm pcxtoppm" in names:
                add("netpbm ppmtopcx", kind, kind, w,
                    lambda s, f: run(["sh", "-c", "ppmtopcx '%s' > '%s'" % (s, f)])[0] == 0)
            if "Pillow" in names:
                def pil(s, f, kind=kind):
                    from PIL import Image
                    with Image.open(s) as im:
                        if kind == "16 colours":
                            im = im.convert("P", palette=Image.ADAPTIVE, colors=16)
                        im.save(f, format="PCX")
                    return True
                add("Pillow", kind, kind, w, pil)
            if "ffmpeg" in names:
                fmt = {"colour": "rgb24", "16 colours": "pal8", "grey": "gray",
                       "black and white": "monob"}[kind]
                add("ffmpeg", "%s (%s)" % (kind, fmt), kind, w,
                    lambda s, f, fmt=fmt: sh(["ffmpeg", "-v", "error", "-i", s, "-pix_fmt", fmt,
                                              "-y", f]))
            if "Qt (kimageformats)" in names:
                add("Qt (kimageformats)", kind, kind, w,
                    lambda s, f: run(["/usr/bin/python3", "-c",
                                      "import sys; from PyQt5.QtGui import QGuiApplication, QImage;"
                                      "a = QGuiApplication(['x']);"
                                      "sys.exit(0 if QImage(sys.argv[1]).save(sys.argv[2], b'PCX') "
                                      "else 1)", s, f],
                                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))[0] == 0)
            if kind == "colour":
                for name, binary in [("DevIL", "devil"), ("Allegro 4", "allegro4"),
                                     ("Allegro 5", "allegro5")]:
                    if name in names:
                        add(name, kind, kind, w, lambda s, f, b=binary: sh(
                            [os.path.join(clients_bin, b), "write", s, f]))
    if "GIMP" in names:
        script = os.path.join(work, "gimp-write.scm")
        todo = []
        for w in REVERSE_WIDTHS:
            for kind in ("colour", "grey", "black and white"):
                src, rgba = sources[(kind, w)]
                f = os.path.join(work, "by-GIMP-%s-%d.pcx" % (kind[:4], w))
                todo.append((kind, src, f, rgba))
        with open(script, "w") as s:
            s.write("""(define (telvane-save in out)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE in in)))
         (layer (car (gimp-image-get-active-drawable img))))
    (if (= (car (gimp-drawable-is-indexed layer)) 0) #t
        (gimp-image-convert-rgb img))
    (file-pcx-save RUN-NONINTERACTIVE img layer out out)
    (gimp-image-delete img)))
""")
            for kind, src, f, _ in todo:
                s.write('(catch #f (telvane-save "%s" "%s"))\n' % (src, f))
        home = os.path.join(work, "gimp-home")
        os.makedirs(home, exist_ok=True)
        run(["gimp", "-i", "-d", "-f", "-n", "--batch-interpreter", "plug-in-script-fu-eval",
             "-b", '(load "%s")' % script, "-b", "(gimp-quit 0)"],
            env=dict(os.environ, HOME=home), timeout=1800)
        for kind, src, f, rgba in todo:
            if os.path.exists(f):
                out.append(("GIMP", kind, f, rgba))
    return out


# ---------------------------------------------------------------- the page

def summarize(results):
    """One cell for a row of results over the widths: (text, counts)."""
    by = collections.OrderedDict()
    for w, (status, how, _) in results:
        key = status if status != "refused" else "refused"
        by.setdefault((key, how if status == "exact" else None), []).append(w)
    if len(by) == 1:
        (status, note), _ = next(iter(by.items()))
        return status + (" (%s)" % note if note else "")
    parts = []
    for (status, note), ws in by.items():
        parts.append("%s at %s" % (status + (" (%s)" % note if note else ""),
                                   ", ".join(map(str, ws))))
    return "; ".join(parts)


def main(build, page):
    work = tempfile.mkdtemp(prefix="telvane-clients-")
    clients_bin = os.path.join(work, "bin")
    os.makedirs(clients_bin)
    for name, define, pkgs in [("sdl2", "USE_SDL2", "SDL2_image sdl2"),
                               ("sdl1", "USE_SDL1", "SDL_image sdl"),
                               ("freeimage", "USE_FREEIMAGE", None),
                               ("devil", "USE_DEVIL", "IL ILU"),
                               ("allegro4", "USE_ALLEGRO4", "allegro"),
                               ("allegro5", "USE_ALLEGRO5", "allegro-5 allegro_image-5")]:
        if pkgs:
            rc, flags, _ = run(["pkg-config", "--cflags", "--libs"] + pkgs.split())
            if rc != 0:
                continue
            flags = flags.split()
        else:
            if not os.path.exists("/usr/include/FreeImage.h"):
                continue
            flags = ["-lfreeimage"]
        run(["cc", "-std=gnu99", "-O1", "-w", "-D" + define, os.path.join(HERE, "client.c"),
             "-o", os.path.join(clients_bin, name)] + flags)

    readers = found_readers(clients_bin)
    print("clients: %d readers: %s" % (len(readers), ", ".join(r[0] for r in readers)),
          flush=True)
    cases = write_forms(build, os.path.join(work))
    files = [c[0] for c in cases]
    datas = {c[0]: open(c[0], "rb").read() for c in cases}
    # The writer's side first: every file holds the picture given.
    for f, kind, w, enc, pad, want in cases:
        ref = decode_pcx(datas[f])
        if ref is None or ref[2][0::4] != want[0::4] or ref[2][1::4] != want[1::4]:
            sys.exit("clients: %s does not hold the picture given" % f)

    outcome = {}  # (reader, file) -> (status, how, why)
    everyone = [("pcxread", "this build", None, True)] + readers
    for name, version, read, batch in everyone:
        print("clients: reading with %s" % name, flush=True)
        if name == "pcxread":
            got = pcxread_batch(build, files, work)
        elif batch:
            got = read(files, work)
        else:
            def one(c, read=read, name=name):
                out = os.path.join(work, "out-%s-%s.pam" % (re.sub(r"\W+", "_", name),
                                                              os.path.basename(c[0])))
                return c[0], read(c[0], out)
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                got = dict(pool.map(one, cases))
        for f, kind, w, enc, pad, want in cases:
            outcome[(name, f)] = compare(kind, datas[f], want, got[f])

    print("clients: the other writers' files", flush=True)
    rev = reverse_files(work, clients_bin, readers)
    rev_got = pcxread_batch(build, [r[2] for r in rev], work)

    everyone = [(n, v, None, b) for n, v, _, b in everyone]
    rev = [(a, b, c, d, open(c, "rb").read()) for a, b, c, d in rev]
    state = (everyone, cases, outcome, rev, rev_got)
    if os.environ.get("TELVANE_CLIENTS_KEEP"):
        import pickle
        with open(os.environ["TELVANE_CLIENTS_KEEP"], "wb") as f:
            pickle.dump(state, f)
    write_page(page, *state)
    shutil.rmtree(work, ignore_errors=True)


def write_page(page, everyone, cases, outcome, rev, rev_got):
    names = [r[0] for r in everyone]
    L = []
    L.append("# Other programs and telvane's PCX files")
    L.append("")
    L.append("Written by `scripts/clients` from its last run on Debian %s; do not edit by hand."
             % open("/etc/debian_version").read().strip())
    L.append("The script writes every form `pcxwrite` writes, %d rows high at widths %s, "
             "run-length and uncompressed (`\"Compression\", \"none\"`), with the default "
             "padding (each line rounded up to an even count of bytes) and with "
             "`\"Padding\", \"none\"`, and decodes each file with every reader it finds. "
             "Each result is compared pixel for pixel with the picture `pcxwrite` was given; "
             "the script's own decoder reads every file's bytes back to that picture, so "
             "where a reader differs the file is right, and the list below says from which "
             "bytes." % (HEIGHT, ", ".join(map(str, WIDTHS))))
    L.append("")
    L.append("A cell is **exact**, **differs** (how is in the list below) or **refused** "
             "(the reader's message is in the list below); \"at 1, 7\" names the widths. "
             "\"no alpha\": the colours are exact and the reader shows no fourth plane.")
    L.append("")
    L.append("## Readers")
    L.append("")
    L.append("| reader | version | how it is run |")
    L.append("|---|---|---|")
    how = {"pcxread": "the package's own reader",
           "GraphicsMagick": "`gm convert FILE png:OUT`",
           "ImageMagick": "`/usr/bin/convert FILE png:OUT` (Debian's `imagemagick`)",
           "netpbm pcxtoppm": "`pcxtoppm FILE`",
           "Pillow": "`Image.open`, through `/usr/bin/python3`",
           "ffmpeg": "`ffmpeg -i FILE -c:v pam OUT`",
           "SDL2_image": "`IMG_Load`, dummy video driver",
           "SDL_image 1.2": "`IMG_Load`, dummy video driver",
           "FreeImage": "`FreeImage_Load (FIF_PCX, ...)`",
           "DevIL": "`ilLoad (IL_PCX, ...)`",
           "Allegro 4": "`load_pcx`, no display (`SYSTEM_NONE`)",
           "Allegro 5": "`al_load_bitmap`, a memory bitmap",
           "Qt (kimageformats)": "`QImageReader`, through PyQt5, offscreen",
           "GIMP": "`gimp-file-load` in batch mode, exported to PNG"}
    for name, version, _, _ in everyone:
        L.append("| %s | %s | %s |" % (name, version, how.get(name, "")))
    L.append("")
    missing = [n for n in ["GraphicsMagick", "ImageMagick", "netpbm pcxtoppm", "Pillow", "ffmpeg",
                           "SDL2_image", "SDL_image 1.2", "FreeImage", "DevIL", "Allegro 4",
                           "Allegro 5", "Qt (kimageformats)", "GIMP"] if n not in names]
    if missing:
        L.append("Not found on this machine, so not measured: %s." % ", ".join(missing))
        L.append("")

    # Totals.
    def totals(pad):
        t = collections.Counter()
        for (name, f), (status, _, _, _) in outcome.items():
            if name == "pcxread":
                continue
            c = next(c for c in cases if c[0] == f)
            if c[4] == pad:
                t[status] += 1
        return t
    before, after = totals("even"), totals("none")
    L.append("## Totals")
    L.append("")
    L.append("Files decoded by the other readers (pcxread left out):")
    L.append("")
    L.append("| padding | exact | differs | refused |")
    L.append("|---|---|---|---|")
    L.append("| even (the default, as before) | %d | %d | %d |"
             % (before["exact"], before["differs"], before["refused"]))
    L.append("| `\"Padding\", \"none\"` | %d | %d | %d |"
             % (after["exact"], after["differs"], after["refused"]))
    L.append("")
    # Per reader, before and after.
    L.append("Each reader, of %d files each way; \"better\" counts the pictures exact "
             "only without padding, \"worse\" those exact only with it:" % (len(cases) // 2))
    L.append("")
    L.append("| reader | exact, even padding | exact, `\"Padding\", \"none\"` | better | worse |")
    L.append("|---|---|---|---|---|")
    file_of = {(c[1], c[2], c[3], c[4]): c[0] for c in cases}
    for name in names:
        n = collections.Counter()
        for c in cases:
            if outcome[(name, c[0])][0] == "exact":
                n[c[4]] += 1
            if c[4] == "even":
                even = outcome[(name, c[0])][0] == "exact"
                unpadded = outcome[(name, file_of[(c[1], c[2], c[3], "none")])][0] == "exact"
                n["better"] += unpadded and not even
                n["worse"] += even and not unpadded
        L.append("| %s | %d | %d | %d | %d |" % (name, n["even"], n["none"], n["better"],
                                                 n["worse"]))
    L.append("")

    # The table: form x encoding x padding rows, reader columns.
    L.append("## Form by reader")
    L.append("")
    notes = collections.OrderedDict()
    for enc in ("rle", "none"):
        L.append("### %s" % ("Run-length lines (the default)" if enc == "rle"
                              else "Uncompressed lines (`\"Compression\", \"none\"`)"))
        L.append("")
        L.append("| form | padding | " + " | ".join(names) + " |")
        L.append("|---|---|" + "---|" * len(names))
        for label, kind in FORMS:
            for pad in ("even", "none"):
                row = []
                for name in names:
                    res = []
                    for c in cases:
                        if c[1] == kind and c[3] == enc and c[4] == pad:
                            st = outcome[(name, c[0])]
                            res.append((c[2], st[:3]))
                            if st[0] != "exact":
                                flip = file_of[(kind, c[2], enc, "none" if pad == "even" else "even")]
                                other = outcome[(name, flip)][0] == "exact"
                                key = (name, enc, pad, other, st[0], st[1], st[2])
                                notes.setdefault(key, []).append((label, c[2], enc, pad, st[3]))
                    row.append(summarize(res))
                L.append("| %s | %s | %s |" % (label, pad, " | ".join(row)))
        L.append("")

    L.append("## Each difference and refusal, and which side is right")
    L.append("")
    L.append("Grouped by reader. \"The file's bytes decode to the picture given\": this "
             "script's decoder reads the file to exactly the pixels `pcxwrite` was given, so the "
             "file holds the picture and the reader is the side that is wrong; the sentences "
             "after it say what in the bytes the reader takes otherwise. Where the same picture "
             "reads exactly with the other padding, or run-length, the bullet says so.")
    L.append("")
    status_of = {}
    for c in cases:
        for name in names:
            status_of[(name, c[1], c[2], c[3], c[4])] = outcome[(name, c[0])][0]
    label_kind = {label: kind for label, kind in FORMS}
    order = {n: i for i, n in enumerate(names)}
    for (name, enc, pad, other, status, how, why), where in sorted(
            notes.items(), key=lambda n: (order[n[0][0]], n[0][1] != "rle", n[0][2])):
        groups = collections.OrderedDict()
        for label, w, _, _, _ in where:
            groups.setdefault(label, []).append(w)
        example = where[0][4]
        also = []
        places_of = [(label_kind[label], w) for label, w, _, _, _ in where]
        if all(status_of[(name, k, w, enc, "none" if pad == "even" else "even")] == "exact"
               for k, w in places_of):
            also.append("Each of these pictures reads exactly with the other padding.")
        if enc == "none" and all(status_of[(name, k, w, "rle", pad)] == "exact"
                                 for k, w in places_of):
            also.append("Each of these pictures reads exactly from its run-length file: the "
                        "reader does not take lines as their bytes are.")
        also = (" " + " ".join(also)) if also else ""
        places = "; ".join("%s, width%s %s" % (label, "s" if len(ws) > 1 else "",
                                                ", ".join(map(str, ws)))
                           for label, ws in groups.items())
        lead = "- **%s**, %s lines, padding %s, " % (
            name, "run-length" if enc == "rle" else "uncompressed", pad)
        if status == "refused":
            facts = ["The file's bytes decode to the picture given"]
            if enc == "none":
                facts.append("the header's encoding byte is 0, each line as its bytes are")
            if pad == "none":
                facts.append("bytes per line is the fewest that hold the row, odd where the "
                             "row's bytes are odd, which the header's field allows")
            elif other:
                facts.append("bytes per line is even, one more than the row's bytes where "
                             "those are odd, as the format asks")
            L.append("%srefuses (\"%s\"): %s. %s.%s" % (lead, how, places, "; ".join(facts),
                                                       also))
        else:
            L.append("%sdiffers, %s: %s. %s.%s%s" % (
                lead, how, places, (why[0].upper() + why[1:]) if why else "",
                " (First, %s.)" % example if example else "", also))
    L.append("")

    # The reverse.
    L.append("## Other writers' files, read by pcxread")
    L.append("")
    L.append("Each writer is given the same pictures (%d rows at widths %s: true colour, 16 "
             "colours, grey levels, black and white) and writes PCX in the form it chooses; "
             "`pcxread` reads the file and its pixels are compared with the picture given. "
             "Where they differ, the script's own decoder reads the file's bytes: where it "
             "agrees with `pcxread`, the writer wrote other pixels than it was given."
             % (HEIGHT, ", ".join(map(str, REVERSE_WIDTHS))))
    L.append("")
    L.append("| writer | picture | form written | pcxread |")
    L.append("|---|---|---|---|")
    rows = collections.OrderedDict()
    rev_tot = collections.Counter()
    for writer, what, f, want, data in rev:
        image, message = rev_got[f]
        if len(data) >= 128:
            _, bits, planes, bpl, enc = header_facts(data)
            form = "%d bit%s x %d plane%s, %s" % (bits, "s" if bits > 1 else "", planes,
                                                   "s" if planes > 1 else "",
                                                   "run-length" if enc == 1 else "encoding %d" % enc)
        else:
            form = "?"
        if image is None:
            fault = file_faults(data)
            verdict = "refused (%s): %s" % (message, "the writer's file is wrong: " + fault
                                             if fault else "THE FILE'S BYTES HOLD A PICTURE")
            rev_tot["refused, the writer's file wrong" if fault else "refused"] += 1
        else:
            w, h, rgba = image
            rgb = lambda b: bytes(v for i, v in enumerate(b) if i % 4 != 3)
            if rgb(rgba) == rgb(want):
                verdict = "exact"
                rev_tot["exact"] += 1
            else:
                ref = decode_pcx(data)
                if ref is not None and rgb(ref[2]) == rgb(rgba):
                    verdict = "exact to the file (the writer changed the pixels)"
                    rev_tot["exact to the file"] += 1
                else:
                    verdict = "differs from the file's bytes"
                    rev_tot["differs"] += 1
        rows.setdefault((writer, what, form, verdict), []).append(
            int(re.search(r"-(\d+)\.pcx$", f).group(1)))
    for (writer, what, form, verdict), ws in sorted(rows.items(), key=lambda r: (r[0][0], r[0][1])):
        L.append("| %s | %s, width%s %s | %s | %s |" % (writer, what, "s" if len(ws) > 1 else "",
                                                     ", ".join(map(str, ws)), form, verdict))
    L.append("")
    L.append("Totals: %s of %d files exact%s." % (
        rev_tot["exact"], len(rev),
        "".join("; %d %s" % (n, k) for k, n in rev_tot.items() if k != "exact")))
    L.append("")
    with open(page, "w") as f:
        f.write("\n".join(L))
    print("clients: wrote %s" % page, flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--qt":
        qt_main(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "--page":
        import pickle
        with open(sys.argv[2], "rb") as f:
            write_page(sys.argv[3], *pickle.load(f))
    elif len(sys.argv) == 3:
        main(os.path.abspath(sys.argv[1]), sys.argv[2])
    else:
        sys.exit(__doc__)

#!/usr/bin/env bash
# Builds the host package, installs it with the host's local-install flag
# into a private prefix and package lists (offline, from source) and checks
# it as a user would: a build without compiler warnings, its description
# and news, where the modules and their help went, its own tests, the
# README's examples, imwrite, imread and imfinfo through it while it is
# loaded and not after, and that uninstalling leaves the prefix empty. The host runs with -f -H and a
# private HOME, so no .octaverc, history or user package list is touched.
#
# Run as root (as in CI), where the host's package manager would otherwise
# use the global package folders, the checks run in a private mount
# namespace whose global folders are private copies: a package installed
# globally there first must be unchanged afterwards, and the copies are
# read-only while the checks run, so nothing can be written to them. The
# machine's own folders are never touched. As root where no such namespace
# may be made, the checks run alone and the test exits 77 (skipped).
#
# Usage: package_test.sh SOURCE_DIR [OCTAVE_CLI]
set -euo pipefail
root=$(cd "$1" && pwd)
octave=${2:-octave-cli}
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if [ "$(id -u)" -eq 0 ] && [ -z "${TELVANE_PACKAGE_TEST:-}" ]; then
  if unshare -m true 2>/dev/null; then
    # Again, inside a private mount namespace (nothing mounted in it is seen outside).
    TELVANE_PACKAGE_TEST=guarded exec unshare -m --propagation private "$self" "$root" "$octave"
  fi
  # The checks alone never name a global folder or list; without a
  # namespace that cannot be shown, so the test is reported as skipped.
  echo "package: as root, but a private mount namespace (unshare -m) is not permitted here"
  TELVANE_PACKAGE_TEST=inner "$self" "$root" "$octave"
  echo "package: the checks passed, but not the proof that the global packages are untouched: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

if [ "${TELVANE_PACKAGE_TEST:-}" = guarded ]; then
  # The global package folders and list, as the host names them for root.
  read -r list share arch < <("$octave" -qfH --no-window-system --eval \
    "[s, a] = pkg ('prefix'); printf ('%s %s %s\n', pkg ('global_list'), s, a);")
  guarded=()
  for dir in "$(dirname "$list")" "$share" "$arch"; do
    covered=false
    for g in "${guarded[@]}"; do
      case "$dir/" in "$g"/*) covered=true ;; esac
    done
    $covered && continue
    if [ ! -d "$dir" ]; then
      echo "package: the host's global package folder $dir does not exist; not run as root" >&2
      exit 1
    fi
    copy="$work/global${#guarded[@]}"
    cp -a "$dir" "$copy"
    mount --bind "$copy" "$dir"
    guarded+=("$dir")
  done
  manifest() {
    find "${guarded[@]}" -printf '%p %y %m %s %T@\n' | sort
    find "${guarded[@]}" -type f -exec sha256sum {} + | sort
  }
  # The user's own install, as a global one stands: the package's files in
  # the (private copies of the) global folders and its entry in the global
  # list. It is made with the local-install flag aimed at those copies, and
  # the list's entry then renamed as the global list names its own.
  tarball=$("$root/scripts/package" "$work/global-dist")
  "$octave" -qfH --no-window-system --eval "
    pkg ('prefix', '$share', '$arch');
    pkg ('local_list', '$list');
    pkg ('global_list', '$work/unused-global-list');
    pkg ('install', '-local', '$tarball');
    installed = load ('$list');
    global_packages = installed.local_packages;
    save ('$list', 'global_packages');" >/dev/null
  manifest > "$work/before"
  grep -q "telvane-" "$work/before" || { echo "package: the global install did not take" >&2; exit 1; }
  for dir in "${guarded[@]}"; do
    mount -o remount,bind,ro "$dir"
  done
  TELVANE_PACKAGE_TEST=inner "$self" "$root" "$octave"
  manifest > "$work/after"
  if ! diff -u "$work/before" "$work/after"; then
    echo "package: the global package folders changed" >&2
    exit 1
  fi
  "$octave" -qfH --no-window-system --eval "
    l = pkg ('list', 'telvane');
    if (numel (l) != 1 || ! strncmp (l{1}.dir, '$share', numel ('$share')))
      error ('package: the global install is gone');
    endif"
  echo "package: as root, in a private namespace: the global install is unchanged and nothing was written to the global folders"
  exit 0
fi

tarball=$("$root/scripts/package" "$work/dist")
mkdir -p "$work/prefix" "$work/run"
cd "$work/run"
# The README's examples, as written.
awk '/^```octave$/ { block = ""; inside = 1; next }
     /^```$/ && inside { if (block ~ /pkg load telvane/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$root/README.md" > readme_example.m
[ -s readme_example.m ] || { echo "package: no package example in README.md" >&2; exit 1; }
"$octave" -qfH --no-window-system --eval "
  prefix = '$work/prefix';
  pkg ('prefix', fullfile (prefix, 'share'), fullfile (prefix, 'arch'));
  pkg ('local_list', fullfile (prefix, 'packages'));
  pkg ('global_list', fullfile (prefix, 'global-packages'));
  pkg ('install', '-local', '$tarball');
  checks = 0;
  function ok = check (cond, what)
    if (! cond)
      error ('package: %s', what);
    endif
    printf ('ok: %s\n', what);
  endfunction

  text = evalc ('pkg (\"describe\", \"-verbose\", \"telvane\")');
  check (! isempty (strfind (text, 'pcxwrite')) && ! isempty (strfind (text, 'octave >= 7.0.0')),
         'pkg describe -verbose names the functions and the dependency');
  text = evalc ('news (\"telvane\")');
  check (! isempty (strfind (text, ['telvane ' pkg('list', 'telvane'){1}.version])),
         'news shows the changes of this version');

  pkg ('load', 'telvane');
  arch = [__octave_config_info__('canonical_host_type') '-' __octave_config_info__('api_version')];
  for name = {'telvane', '__telvane_pcxwrite__', '__telvane_pcxread__'}
    where = which (name{1});
    check (exist (name{1}) == 3 && ! isempty (strfind (where, fullfile (prefix, 'arch')))
           && ! isempty (strfind (where, arch)) && strcmp (where(end-3:end), '.mex'),
           [name{1} ' is the module in the architecture folder']);
    check (exist (fullfile (fileparts (where), [name{1} '.m']), 'file') == 2,
           [name{1} '.m is beside its module']);
    [status, symbols] = system (['nm -D --defined-only ' where]);
    symbols = regexp (strtrim (symbols), '\S+$', 'match', 'lineanchors');
    check (status == 0 && isequal (symbols, {'mexFunction'}), [name{1} ' exports mexFunction alone']);
  end
  check (! isempty (strfind (evalc ('help telvane'), 'FILENAME')), 'help telvane');
  check (! isempty (strfind (evalc ('help pcxwrite'), 'BitDepth')), 'help pcxwrite');

  text = evalc ('pkg (\"test\", \"telvane\")');
  counts = regexp (text, 'PASS\s+(\d+)\s+FAIL\s+(\d+)', 'tokens', 'once');
  check (! isempty (counts) && str2double (counts{1}) > 0 && str2double (counts{2}) == 0,
         sprintf ('pkg test telvane: %s passed, %s failed', counts{:}));
  if (isempty (regexp (text, '\s0 \(of \d+\) \.m files have no tests')))
    error ('package: files without tests: %s',
           regexp (fileread ('fntests.log'), 'Files with no tests:\s*(.*)$', 'tokens', 'once'){:});
  endif
  check (true, 'pkg test telvane: every file has tests');

  ## imwrite through the package: run-length PCX that netpbm decodes to the source.
  fmt = imformats ('pcx');
  check (strcmp (func2str (fmt.write), '__telvane_imwrite__'), 'imwrite writes PCX through the package');
  [x, y] = meshgrid (1:37, 1:23);
  grey = uint8 (mod (x * 7 + y * 3, 256));
  cases = {
    'grey',        grey,                          repmat(grey, [1 1 3])
    'double',      double(grey) / 255,           repmat(grey, [1 1 3])
    'uint16',      uint16(grey) * 257,           repmat(grey, [1 1 3])
    'logical',     mod(x + y, 3) == 0,           repmat(uint8(mod(x + y, 3) == 0) * 255, [1 1 3])
    'true colour', cat(3, grey, 255 - grey, grey / 2), cat(3, grey, 255 - grey, grey / 2)
  };
  for i = 1:rows (cases)
    f = fullfile (pwd, sprintf ('im%d.pcx', i));
    imwrite (cases{i, 2}, f, 'Resolution', 300);
    fid = fopen (f); h = fread (fid, 16, 'uint8')'; fclose (fid);
    check (h(1) == 10 && h(3) == 1 && isequal (h(13:16), [44 1 44 1]),
           [cases{i, 1} ': run-length PCX at 300 dpi']);
    [status, out] = system (sprintf ('pcxtoppm %s > %s.ppm 2>/dev/null', f, f));
    check (status == 0, [cases{i, 1} ': pcxtoppm decodes it']);
    fid = fopen ([f '.ppm']); ppm = fread (fid, Inf, 'uint8=>uint8')'; fclose (fid);
    got = permute (reshape (ppm(end - 3 * 37 * 23 + 1:end), 3, 37, 23), [3 2 1]);
    check (isequal (got, cases{i, 3}), [cases{i, 1} ': the decoded pixels are the source']);
  end
  try
    imwrite (int16 (grey), 'bad.pcx');
    check (false, 'imwrite of int16 is refused');
  catch err
    check (! isempty (strfind (err.message, 'int16')), 'imwrite of int16 is refused');
  end
  try
    imwrite (grey, 'bad.pcx', 'Sharpness', 5);
    check (false, 'an unknown option is refused');
  catch err
    check (! isempty (strfind (err.message, 'Sharpness')), 'an unknown option is refused');
  end

  ## imread and imfinfo through the package.
  f = fullfile (pwd, 'read.pcx');
  idx = uint8 (mod (x + 2 * y, 16));
  pcxwrite (f, idx, jet (16), 'BitDepth', 4, 'Resolution', [300 150]);
  fmt = imformats ('pcx');
  check (strcmp (func2str (fmt.read), '__telvane_imread__') && strcmp (func2str (fmt.info), '__telvane_imfinfo__'),
         'imread and imfinfo read PCX through the package');
  [img, map] = imread (f);
  check (isequal (img, idx) && isequal (size (map), [16 3]), 'imread gives the indices and the map');
  info = imfinfo (f);
  check (info.Width == 37 && info.Height == 23 && info.BitDepth == 8 && strcmp (info.ColorType, 'indexed')
         && info.XResolution == 300 && info.YResolution == 150 && info.FileSize == stat (f).size,
         'imfinfo gives the header');
  pkg ('unload', 'telvane');
  fmt = imformats ('pcx');
  check (strcmp (func2str (fmt.write), '__imwrite__') && ! strcmp (func2str (fmt.read), '__telvane_imread__')
         && ! strcmp (func2str (fmt.info), '__telvane_imfinfo__'),
         'after pkg unload imwrite, imread and imfinfo are the host ones again');

  ## The README's examples as written; the last ends by unloading the package.
  pkg ('load', 'telvane');
  run (fullfile (pwd, 'readme_example.m'));
  check (strcmp (func2str (imformats ('pcx').write), '__imwrite__'),
         'the README package example runs as written');
  ## (pkg writes the global list even for a local install, so it is ours too.)
  global_list = fullfile (prefix, 'global-packages');
  check (! exist (global_list, 'file') || isempty (fileread (global_list)),
         'no package went to the global list');

  pkg ('uninstall', '-local', 'telvane');
  left = [dir(fullfile (prefix, 'share')); dir(fullfile (prefix, 'arch'))];
  left = {left(! ismember ({left.name}, {'.', '..'})).name};
  check (isempty (left), ['uninstall leaves the prefix empty: ' strjoin(left, ' ')]);
" 2> "$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
cat "$work/stderr" >&2
# The build that the install ran prints no compiler warning (the compiler
# writes them to the host's error stream, file:line: warning: ...).
if grep -E '^[^ ]+:[0-9]+(:[0-9]+)?: warning:' "$work/stderr" >&2; then
  echo "package: the package's build printed compiler warnings (above)" >&2
  exit 1
fi
echo "ok: the package's build printed no compiler warning"
echo "package: all checks passed"

#!/usr/bin/env bash
# Builds the host package, installs it into a private prefix with the host's
# package manager (offline, from source) and checks it as a user would: its
# description and news, where the modules and their help went, its own
# tests, imwrite through it while it is loaded and not after, and that
# uninstalling leaves the prefix empty.
set -euo pipefail
root=$1
octave=${2:-octave-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$("$root/scripts/package" "$work/dist")
mkdir -p "$work/prefix" "$work/run"
cd "$work/run"
"$octave" -qfH --no-window-system --eval "
  prefix = '$work/prefix';
  pkg ('prefix', fullfile (prefix, 'share'), fullfile (prefix, 'arch'));
  pkg ('local_list', fullfile (prefix, 'packages'));
  pkg ('install', '$tarball');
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
    imwrite (grey, 'bad.pcx', 'Quality', 5);
    check (false, 'an unknown option is refused');
  catch err
    check (! isempty (strfind (err.message, 'Quality')), 'an unknown option is refused');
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
  check (info.Width == 37 && info.Height == 23 && info.BitDepth == 4 && strcmp (info.ColorType, 'indexed')
         && info.XResolution == 300 && info.YResolution == 150 && info.FileSize == stat (f).size,
         'imfinfo gives the header');
  pkg ('unload', 'telvane');
  fmt = imformats ('pcx');
  check (strcmp (func2str (fmt.write), '__imwrite__') && ! strcmp (func2str (fmt.read), '__telvane_imread__')
         && ! strcmp (func2str (fmt.info), '__telvane_imfinfo__'),
         'after pkg unload imwrite, imread and imfinfo are the host ones again');

  pkg ('uninstall', 'telvane');
  left = [dir(fullfile (prefix, 'share')); dir(fullfile (prefix, 'arch'))];
  left = {left(! ismember ({left.name}, {'.', '..'})).name};
  check (isempty (left), ['uninstall leaves the prefix empty: ' strjoin(left, ' ')]);
"
echo "package: all checks passed"

#!/usr/bin/env bash
# Builds the host package, installs it into a temporary prefix with the
# host's package manager (offline, from source), loads it, calls both
# functions and runs their own tests.
set -euo pipefail
root=$1
octave=${2:-octave-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$("$root/scripts/package" "$work")
"$octave" -qfH --no-window-system --eval "
  pkg ('prefix', '$work/share', '$work/arch');
  pkg ('local_list', '$work/packages');
  pkg ('install', '$tarball');
  pkg ('load', 'telvane');
  assert (exist ('telvane'), 3);
  assert (! isempty (strfind (which ('telvane'), '$work')));
  assert (! isempty (strfind (evalc ('help telvane'), 'FILENAME')));
  assert (! isempty (strfind (evalc ('help pcxwrite'), 'MAP')));
  f = '$work/out.pcx';
  pcxwrite (f, uint8 (magic (5)));
  telvane ([f '.body'], uint8 ([9 9 9]'));
  fid = fopen ([f '.body']); b = fread (fid, Inf, 'uint8=>uint8')'; fclose (fid);
  assert (b, uint8 ([195 9]));
  assert (imread (f), uint8 (magic (5)));
  passed = 0; total = 0;
  for name = {'telvane', 'pcxwrite'}
    [n, m] = test (name{1}, 'quiet', stdout);
    printf ('%s: %d of %d passed\n', name{1}, n, m);
    passed += n; total += m;
  end
  pkg ('uninstall', 'telvane');
  printf ('%d passed, %d failed\n', passed, total - passed);
  exit (double (passed != total || total == 0));
"

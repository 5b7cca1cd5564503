#!/usr/bin/env bash
# The overrides TELVANE_THREADS and TELVANE_PATH through the host: a
# grey image, a colour one and a DCX of both, large enough to be written in
# bands, are the same bytes for every thread count and kernel path, and
# read back to their pixels.
# Usage: host_overrides.sh BUILD_DIR OCTAVE_CLI
set -euo pipefail
build=$1
octave=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local name=$1
  shift
  env "$@" "$octave" -qfH --no-window-system --eval "
    addpath ('$build');
    y = uint8 (mod ((1:2100)' * (1:2100) + floor ((1:2100)' / 7), 256));
    rgb = cat (3, y, fliplr (y), flipud (y));
    out = '$work/$name';
    pcxwrite ([out '.pcx'], y);
    pcxwrite ([out '-rgb.pcx'], rgb);
    pcxwrite ([out '.dcx'], {y, rgb});
    assert (isequal (pcxread ([out '.pcx']), y));
    assert (isequal (pcxread ([out '-rgb.pcx']), rgb));"
}
run serial TELVANE_THREADS=1 TELVANE_PATH=portable
for setting in "TELVANE_THREADS=2 TELVANE_PATH=sse2" "TELVANE_THREADS=3 TELVANE_PATH=avx2" \
               "TELVANE_THREADS=8 TELVANE_PATH=avx512" "TELVANE_THREADS=8"; do
  name=${setting// /_}
  name=${name//=/-}
  # shellcheck disable=SC2086
  run "$name" $setting
  for suffix in .pcx -rgb.pcx .dcx; do
    cmp "$work/serial$suffix" "$work/$name$suffix"
  done
done

## -*- texinfo -*-
## @deftypefn {} {} bench_replace (@var{raw}, @var{side}, @var{dir}, @var{rounds})
## Times, for the bench, pcxwrite replacing an existing file with the grey
## @var{side} x @var{side} photograph in file @var{raw} (a smooth image with
## noise where @var{raw} is empty), against @code{write_floor} of its exact
## output to a new name in @var{dir} and a rename over the old file, the
## two interleaved over @var{rounds}; prints the median of each as a
## @code{name seconds} line.
## @end deftypefn
function bench_replace (raw, side, dir, rounds)
  if (isempty (raw))
    [x, y] = meshgrid (1:side);
    grey = uint8 (mod (x / 16 + y / 32, 200) + 40 * rand (side));
  else
    fid = fopen (raw);
    grey = fread (fid, [side, side], "uint8=>uint8").';
    fclose (fid);
  endif
  out = fullfile (dir, "replaced.pcx");
  pcxwrite (out, grey);
  fid = fopen (out);
  bytes = fread (fid, Inf, "uint8=>uint8");
  fclose (fid);
  old = fullfile (dir, "floor.pcx");
  fresh = fullfile (dir, "floor.new");
  write_floor (old, bytes);
  w = f = zeros (1, rounds);
  for i = 1:rounds
    s = tic; pcxwrite (out, grey); w(i) = toc (s);
    s = tic; write_floor (fresh, bytes); rename (fresh, old); f(i) = toc (s);
  endfor
  printf ("replace_write %.9f\nreplace_floor %.9f\n", median (w), median (f));
  unlink (out);
  unlink (old);
endfunction

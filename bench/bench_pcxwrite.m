## -*- texinfo -*-
## @deftypefn {} {} bench_pcxwrite (@var{raw}, @var{side}, @var{out})
## Times, for the bench, pcxwrite of the @var{side} x @var{side} grey image
## whose rows are the lines of file @var{raw}, pcxread of what it wrote, and
## the host's own PCX imwrite and imread of the same; prints one
## @code{name seconds} line each. pcxwrite writes a new file each time, as
## the floor it is held against writes one. Its exact output stays in
## @var{out}.
## @end deftypefn
function bench_pcxwrite (raw, side, out)
  fid = fopen (raw);
  grey = fread (fid, [side, side], "uint8=>uint8").';   # H x W, as the host holds images
  fclose (fid);
  t = Inf;
  for i = 1:7
    fresh = sprintf ("%s.%d", out, i);
    s = tic;
    pcxwrite (fresh, grey);
    t = min (t, toc (s));
    unlink (fresh);
  endfor
  printf ("pcxwrite %.9f\n", t);
  printf ("host_imwrite_grey %.9f\n", bench_best (@() imwrite (grey, [out ".pcx"]), 2));
  pcxwrite (out, grey);
  printf ("pcxread %.9f\n", bench_best (@() pcxread (out), 7));
  printf ("host_imread %.9f\n", bench_best (@() imread (out), 3));
  assert (isequal (pcxread (out), grey));
  unlink ([out ".pcx"]);
endfunction

## -*- texinfo -*-
## @deftypefn {} {} bench_threads (@var{raw}, @var{side}, @var{dir})
## Times, for the bench, pcxwrite of the grey @var{side} x @var{side}
## photograph in file @var{raw}, of an RGB image of half its side made from
## its quarters, and of a 256 x 256 corner, each against
## @code{write_floor} of its exact output to a new file in @var{dir}, the
## two interleaved; prints @code{name seconds} lines (the best of 7 each).
## The thread count is the process's own (TELVANE_THREADS).
## @end deftypefn
function bench_threads (raw, side, dir)
  fid = fopen (raw);
  grey = fread (fid, [side, side], "uint8=>uint8").';
  fclose (fid);
  half = side / 2;
  rgb = cat (3, grey(1:half, 1:half), grey(half+1:end, 1:half), grey(1:half, half+1:end));
  small = grey(1:256, 1:256);
  images = {"grey", grey; "rgb", rgb; "small", small};
  for k = 1:rows (images)
    name = images{k, 1};
    img = images{k, 2};
    out = fullfile (dir, [name ".pcx"]);
    pcxwrite (out, img);
    fid = fopen (out);
    bytes = fread (fid, Inf, "uint8=>uint8");
    fclose (fid);
    floor_name = fullfile (dir, [name ".floor"]);
    w = Inf;
    f = Inf;
    for i = 1:7
      unlink (out);
      s = tic; pcxwrite (out, img); w = min (w, toc (s));
      if (exist (floor_name, "file"))
        unlink (floor_name);
      endif
      s = tic; write_floor (floor_name, bytes); f = min (f, toc (s));
    endfor
    unlink (out);
    unlink (floor_name);
    printf ("%s_write %.9f\n%s_floor %.9f\n", name, w, name, f);
  endfor
endfunction

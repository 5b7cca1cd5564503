## -*- texinfo -*-
## @deftypefn {} {} bench_forms (@var{data}, @var{dir}, @var{runs})
## Times, for the bench, every form of issue-sized image the writers take,
## each against its floor in the same process, the two interleaved: the
## grey, RGB and RGBA photographs, a 1-bit label, 4-bit and 8-bit indexed
## pictures, a DCX of four pages, a 16 x 16 image and the append module's
## call. The images are the raw files in folder @var{data} (bench/forms.py
## writes them); the files go to folder @var{dir}.  The floor is
## @code{write_floor} of the call's exact output to a new file, and, where
## the input is far larger than the output, @code{copy_floor} of the input;
## for the 16 x 16 image it is fopen, fwrite and fclose of its bytes in host
## code; for replacing an existing file, write(2) to a new name and a
## rename over the old.  Prints @code{name_write}, @code{name_floor} and
## @code{name_copy} lines of seconds, the best of @var{runs} each, and
## @code{read_warm}, pcxread of the grey file in this process's heap.  The writers are whichever
## are on the path: the installed package or a build.
## @end deftypefn
function bench_forms (data, dir, runs)
  grey = raw (data, "grey", [4096 4096]).';
  rgb = permute (reshape (raw (data, "rgb", [3 * 2048 * 2048 1]), [3 2048 2048]), [3 2 1]);
  alpha = grey(1:2048, 1:2048);
  mono = raw (data, "mono", [8192 8192]).' > 0;
  idx4 = raw (data, "idx4", [4096 4096]).';
  idx8 = raw (data, "idx8", [4096 4096]).';
  map4 = double (reshape (raw (data, "map4", [3 16]), 3, []).') / 255;
  map8 = double (reshape (raw (data, "map8", [3 200]), 3, []).') / 255;
  pages = {grey(1:2048, 1:2048), grey(2049:end, 1:2048), grey(1:2048, 2049:end), ...
           grey(2049:end, 2049:end)};
  column = raw (data, "grey", [4096 4096]);     # its columns are the lines
  small = grey(1:16, 1:16);
  cases = {
    "grey",  "pcx", @(f) pcxwrite (f, grey),              grey
    "rgb",   "pcx", @(f) pcxwrite (f, rgb),               []
    "rgba",  "pcx", @(f) pcxwrite (f, rgb, "Alpha", alpha), []
    "mono",  "pcx", @(f) pcxwrite (f, mono),              mono
    "idx4",  "pcx", @(f) pcxwrite (f, idx4, map4, "BitDepth", 4), idx4
    "idx8",  "pcx", @(f) pcxwrite (f, idx8, map8),        idx8
    "dcx",   "dcx", @(f) pcxwrite (f, pages),             []
    "small", "pcx", @(f) pcxwrite (f, small),             []
    "call",  "bin", @(f) telvane (f, column),             []
  };
  for k = 1:rows (cases)
    [name, suffix, write, input] = cases{k, :};
    out = fullfile (dir, [name "." suffix]);
    fresh (out);
    write (out);
    fid = fopen (out);
    bytes = fread (fid, Inf, "uint8=>uint8");
    fclose (fid);
    floor_name = fullfile (dir, [name ".floor"]);
    n = runs * (1 + 19 * strcmp (name, "small"));
    w = f = c = Inf;
    for i = 1:n
      fresh (out);
      s = tic; write (out); w = min (w, toc (s));
      fresh (floor_name);
      if (strcmp (name, "small"))
        s = tic;
        fid = fopen (floor_name, "w"); fwrite (fid, bytes); fclose (fid);
        f = min (f, toc (s));
      else
        s = tic; write_floor (floor_name, bytes); f = min (f, toc (s));
      endif
      if (! isempty (input))
        s = tic; copy_floor (input); c = min (c, toc (s));
      endif
    endfor
    fresh (out);
    fresh (floor_name);
    printf ("%s_write %.9f\n%s_floor %.9f\n", name, w, name, f);
    if (! isempty (input))
      printf ("%s_copy %.9f\n", name, c);
    endif
  endfor

  ## Replacing an existing grey file, against write(2) of its bytes to a new
  ## name and a rename over an existing file; then pcxread of it in this
  ## warmed heap (the fresh process's figure is bench_fresh_read's).
  out = fullfile (dir, "replace.pcx");
  pcxwrite (out, grey);
  fid = fopen (out);
  bytes = fread (fid, Inf, "uint8=>uint8");
  fclose (fid);
  target = fullfile (dir, "replace.floor");
  copy = fullfile (dir, "replace.new");
  write_floor (target, bytes);
  w = f = r = Inf;
  for i = 1:runs
    s = tic; pcxwrite (out, grey); w = min (w, toc (s));
    s = tic; write_floor (copy, bytes); rename (copy, target); f = min (f, toc (s));
    s = tic; x = pcxread (out); r = min (r, toc (s));
    clear x;
  endfor
  fresh (out);
  fresh (target);
  printf ("replace_write %.9f\nreplace_floor %.9f\nread_warm %.9f\n", w, f, r);
endfunction

function x = raw (data, name, size)
  fid = fopen (fullfile (data, [name ".raw"]));
  x = fread (fid, size, "uint8=>uint8");
  fclose (fid);
endfunction

function fresh (name)
  if (exist (name, "file"))
    unlink (name);
  endif
endfunction

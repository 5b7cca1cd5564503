## -*- texinfo -*-
## @deftypefn {} {} bench_fresh_read (@var{data}, @var{dir})
## Times, for the bench, pcxread of the grey photograph as a fresh process's
## first large read: the module is loaded by a read of a small file first,
## so that the figure is the read, with the heap as a new process has it.
## Prints one @code{read_fresh} line of seconds.
## @end deftypefn
function bench_fresh_read (data, dir)
  fid = fopen (fullfile (data, "grey.raw"));
  grey = fread (fid, [4096 4096], "uint8=>uint8").';
  fclose (fid);
  big = fullfile (dir, "fresh.pcx");
  small = fullfile (dir, "fresh-small.pcx");
  pcxwrite (big, grey);
  pcxwrite (small, grey(1:16, 1:16));
  clear grey;
  pcxread (small);
  s = tic;
  x = pcxread (big);
  t = toc (s);
  unlink (big);
  unlink (small);
  printf ("read_fresh %.9f\n", t);
endfunction

## -*- texinfo -*-
## @deftypefn {} {@var{t} =} bench_best (@var{f}, @var{n})
## The best time in seconds of @var{n} calls of @var{f}, for the bench.
## @end deftypefn
function t = bench_best (f, n)
  t = Inf;
  for i = 1:n
    s = tic;
    f ();
    t = min (t, toc (s));
  endfor
endfunction

## -*- texinfo -*-
## @deftypefn {} {} bench_host_call (@var{raw}, @var{side}, @var{out})
## Times, for the bench, the append module on the @var{side} x @var{side}
## bytes in file @var{raw} (its columns are the lines) written to a new file
## @var{out}, and the host's own PCX imwrite of the same matrix; prints one
## @code{name seconds} line each. The module's exact output stays in
## @var{out}, for the floor that compare.py measures.
## @end deftypefn
function bench_host_call (raw, side, out)
  fid = fopen (raw);
  img = fread (fid, [side, side], "uint8=>uint8");
  fclose (fid);
  printf ("host_call %.9f\n", bench_best (@() module (out, img), 7));
  printf ("host_imwrite %.9f\n", bench_best (@() imwrite (img, [out ".pcx"]), 2));
  unlink ([out ".pcx"]);
  module (out, img);
endfunction

function module (out, img)
  if (exist (out, "file"))
    unlink (out);
  endif
  telvane (out, img);
endfunction

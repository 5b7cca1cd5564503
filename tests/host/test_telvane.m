## Host-level tests of the telvane module, in the host's own test syntax,
## beside those in telvane.m itself (the argument messages and refusals).
## Run through run_tests.m, which puts the module on the path.

%!function d = scratch_dir ()
%!  d = tempname ();
%!  mkdir (d);
%!endfunction

%!function write_bytes (file, bytes)
%!  fid = fopen (file, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

## The encoded form, written out in host code from the format's rules:
## greedy runs of at most 63 within a column; a lone byte up to 63 bare,
## everything else a count byte 192 + length and the value.
%!function out = encode_ref (data)
%!  m = size (data, 1);
%!  cols = reshape (double (data), m, []);
%!  out = zeros (1, 0);
%!  for c = 1:columns (cols)
%!    k = 1;
%!    while (k <= m)
%!      v = cols(k, c);
%!      run = 1;
%!      while (k + run <= m && run < 63 && cols(k + run, c) == v)
%!        run++;
%!      endwhile
%!      if (run == 1 && v <= 63)
%!        out(end+1) = v;
%!      else
%!        out(end+(1:2)) = [192 + run, v];
%!      endif
%!      k += run;
%!    endwhile
%!  endfor
%!  out = uint8 (out);
%!endfunction

## Empty arrays create a missing file and leave an existing one unchanged.
%!test
%! d = scratch_dir ();
%! shapes = {[0 0], [0 5], [5 0], [3 0 2]};
%! for i = 1:numel (shapes)
%!   f = fullfile (d, sprintf ("new%d.pcx", i));
%!   telvane (f, zeros (shapes{i}, "uint8"));
%!   assert (exist (f, "file"), 2);
%!   assert (numel (read_bytes (f)), 0);
%! endfor
%! f = fullfile (d, "old.pcx");
%! write_bytes (f, [1 2 3]);
%! telvane (f, zeros (0, 5, "uint8"));
%! assert (read_bytes (f), uint8 ([1 2 3]));
%! confirm_recursive_rmdir (false, "local");
%! rmdir (d, "s");

## A char matrix FILENAME is read in column order.
%!test
%! d = scratch_dir ();
%! old = cd (d);
%! unwind_protect
%!   telvane (["ab"; "cd"], uint8 (7));
%!   assert (read_bytes ("acbd"), uint8 (7));
%! unwind_protect_cleanup
%!   cd (old);
%! end_unwind_protect
%! confirm_recursive_rmdir (false, "local");
%! rmdir (d, "s");

## More than two dimensions: rows by the product of the other sizes, so
## the lines go on through the pages.
%!test
%! d = scratch_dir ();
%! f = fullfile (d, "pages.pcx");
%! a = zeros (2, 2, 3, "uint8");
%! a(:) = [1 1 2 2 70 70 3 4 5 5 200 201];
%! telvane (f, a);
%! assert (read_bytes (f), uint8 ([194 1 194 2 194 70 3 4 194 5 193 200 193 201]));
%! delete (f);
%! rmdir (d);

## Random matrices: the appended bytes equal the encoding, after what the
## file held, twice in a row.
%!test
%! d = scratch_dir ();
%! rand ("seed", 42);
%! for trial = 1:20
%!   m = randi (300);
%!   n = randi (8);
%!   levels = uint8 ([0 1 63 64 191 192 255 randi(255, 1, 3)]);
%!   data = levels(randi (numel (levels), m, n));
%!   data(rand (m, n) < 0.5) = levels(1 + mod (trial, numel (levels)));
%!   f = fullfile (d, sprintf ("r%d.pcx", trial));
%!   header = uint8 (mod (0:127, 256));
%!   write_bytes (f, header);
%!   telvane (f, data);
%!   telvane (f, data);
%!   body = encode_ref (data);
%!   assert (read_bytes (f), [header body body]);
%! endfor
%! confirm_recursive_rmdir (false, "local");
%! rmdir (d, "s");

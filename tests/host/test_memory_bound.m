## What a junk file costs the host: it is refused before the image is made,
## so the host's peak memory rises by the file and a fixed block, not by the
## image its header claims.

%!function kb = peak_kb ()
%!  status = fileread ("/proc/self/status");
%!  kb = str2double (regexp (status, 'VmHWM:\s*(\d+)', "tokens", "once"){1});
%!endfunction

%!function reset_peak ()
%!  fid = fopen ("/proc/self/clear_refs", "w");
%!  fputs (fid, "5");
%!  fclose (fid);
%!endfunction

%!function write_junk (file, width, height, bits, bytes_per_line, body)
%!  h = zeros (1, 128, "uint8");
%!  h(1:4) = [10 5 1 bits];
%!  h(9:12) = typecast (uint16 ([width - 1, height - 1]), "uint8");
%!  h(66) = 1;
%!  h(67:68) = typecast (uint16 (bytes_per_line), "uint8");
%!  fid = fopen (file, "w");
%!  fwrite (fid, h);
%!  fwrite (fid, body);
%!  fclose (fid);
%!endfunction

## 2 MB of zeros behind a header claiming 65535 x 4032 at 1 bit (a size the
## file could hold, were it all runs), and a photograph-sized claim cut to
## a tenth: each refused, the peak within a few tens of MB.
%!test
%! if (! exist ("/proc/self/clear_refs", "file"))
%!   return;  # no peak counter to read on this system
%! endif
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   cases = {65535, 4032, 1, 8192, zeros(1, 2e6, "uint8"), "ends after 244 of 4032 rows";
%!            4096, 4096, 8, 4096, uint8(mod(0:1.6e6, 192)), "ends after 390 of 4096 rows"};
%!   for i = 1:rows (cases)
%!     f = fullfile (dir, sprintf ("junk%d.pcx", i));
%!     write_junk (f, cases{i, 1:5});
%!     reset_peak ();
%!     before = peak_kb ();
%!     msg = "";
%!     try
%!       pcxread (f);
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     rise_mb = (peak_kb () - before) / 1024;
%!     assert (! isempty (strfind (msg, ["PCX image data " cases{i, 6}])), msg);
%!     assert (rise_mb < 30, sprintf ("case %d: peak rose by %.0f MB", i, rise_mb));
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

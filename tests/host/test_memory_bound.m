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

%!function b = le32 (v)
%!  b = typecast (uint32 (v), "uint8");
%!endfunction

## A DCX file whose first page is a valid 4096 x 4096 page and whose 30
## others are junk (random bytes, or a header claiming that size in front of
## 1 KB): every page asked for is checked before memory is taken for any, so
## the peak stays within a small multiple of the one page, not 31 of them.
%!test
%! if (! exist ("/proc/self/clear_refs", "file"))
%!   return;
%! endif
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   one = fullfile (dir, "one.pcx");
%!   pcxwrite (one, zeros (4096, 4096, "uint8"));
%!   fid = fopen (one);
%!   valid = fread (fid, Inf, "uint8=>uint8").';
%!   fclose (fid);
%!   rand ("seed", 4);
%!   claim = valid(1:128);
%!   pages = {valid};
%!   for k = 2:31
%!     if (mod (k, 2))
%!       pages{k} = uint8 (rand (1, 1024) * 255);
%!     else
%!       pages{k} = [claim, uint8(rand (1, 1024) * 255)];
%!     endif
%!   endfor
%!   table = 4 * (numel (pages) + 2);
%!   offsets = table + cumsum ([0, cellfun(@numel, pages(1:end-1))]);
%!   f = fullfile (dir, "junk.dcx");
%!   fid = fopen (f, "w");
%!   fwrite (fid, [le32(hex2dec ("3ADE68B1")), le32(offsets), le32(0), pages{:}]);
%!   fclose (fid);
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     for frames = {"all", 1:31, [1 2]}
%!       reset_peak ();
%!       before = peak_kb ();
%!       msg = "";
%!       try
%!         imread (f, "Frames", frames{1});
%!       catch err
%!         msg = err.message;
%!       end_try_catch
%!       rise_mb = (peak_kb () - before) / 1024;
%!       assert (! isempty (strfind (msg, "DCX page 2: ")), msg);
%!       assert (rise_mb < 2 * 16, sprintf ("peak rose by %.0f MB for a page of 16 MB", rise_mb));
%!     endfor
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

## A valid 1-bit run-length file of 16384 x 8192 (a few hundred KB) reads as
## a 128 MB logical image with the peak at most 1.25 times the image, through
## pcxread and through imread.
%!test
%! if (! exist ("/proc/self/clear_refs", "file"))
%!   return;
%! endif
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   w = 8192;
%!   h = 16384;
%!   bpl = w / 8;
%!   head = zeros (1, 128, "uint8");
%!   head(1:4) = [10 5 1 1];
%!   head(9:12) = typecast (uint16 ([w - 1, h - 1]), "uint8");
%!   head(17:22) = [0 0 0 255 255 255];
%!   head(66) = 1;
%!   head(67:68) = typecast (uint16 (bpl), "uint8");
%!   head(69) = 1;
%!   ## Each line: runs of 63 bytes of 0xFF (white) and a last short one.
%!   line = [repmat(uint8 ([255 255]), 1, floor (bpl / 63)), uint8([192 + mod(bpl, 63), 255])];
%!   fid = fopen (f, "w");
%!   fwrite (fid, head);
%!   fwrite (fid, repmat (line, 1, h));
%!   fclose (fid);
%!   image_mb = w * h / 2^20;
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     for reader = {@pcxread, @imread}
%!       reset_peak ();
%!       before = peak_kb ();
%!       img = reader{1} (f);
%!       rise_mb = (peak_kb () - before) / 1024;
%!       assert ({class(img), size(img), all(img(:))}, {"logical", [h w], true});
%!       clear img;
%!       assert (rise_mb < 1.25 * image_mb,
%!               sprintf ("%s: peak rose by %.0f MB for a %.0f MB image",
%!                        func2str (reader{1}), rise_mb, image_mb));
%!     endfor
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## imfinfo of a DCX file of eleven 1-bit 16384 x 16384 pages and one 8-bit
## 8192 x 8192 page of black and white on the grey ramp (12 MB of runs, 3 GB
## of pixels): every field from the headers, the table and a run through
## each body one row at a time, so the peak rises by a page's bytes, not by
## its pixels, and the fields are those of the pixels.
%!test
%! if (! exist ("/proc/self/clear_refs", "file"))
%!   return;
%! endif
%! f = [tempname() ".dcx"];
%! unwind_protect
%!   page = @(w, h, bits, line, tail) [uint8([10 5 1 bits 0 0 0 0]), ...
%!       typecast(uint16([w h] - 1), "uint8"), uint8([72 0 72 0 0 0 0 255 255 255]), ...
%!       zeros(1, 43, "uint8"), uint8(1), typecast(uint16(w * bits / 8), "uint8"), ...
%!       uint8([1 0]), zeros(1, 58, "uint8"), repmat(line, 1, h), tail];
%!   runs = @(bytes, value) [repmat(uint8 ([255 value]), 1, floor (bytes / 63)), uint8([192 + mod(bytes, 63), value])];
%!   mono = page (16384, 16384, 1, runs (2048, 255), uint8 ([]));
%!   ramp = [uint8(12), reshape(repmat (uint8 (0:255), 3, 1), 1, [])];
%!   grey = page (8192, 8192, 8, [runs(4096, 0), runs(4096, 255)], ramp);
%!   pages = [repmat({mono}, 1, 11), {grey}];
%!   offsets = 4 * 14 + cumsum ([0, cellfun(@numel, pages(1:end-1))]);
%!   fid = fopen (f, "w");
%!   fwrite (fid, [typecast(uint32 ([hex2dec("3ADE68B1"), offsets, 0]), "uint8"), pages{:}]);
%!   fclose (fid);
%!   clear pages mono grey;
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     reset_peak ();
%!     before = peak_kb ();
%!     info = imfinfo (f);
%!     rise_mb = (peak_kb () - before) / 1024;
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%!   assert (size (info), [12 1]);
%!   assert ({info.Width}, [repmat({16384}, 1, 11), {8192}]);
%!   assert ({info.BitDepth, info.ColorType}, [repmat({1}, 1, 12), repmat({"indexed"}, 1, 12)]);
%!   assert ({info([1 12]).Colormap}, {[0 0 0; 1 1 1], gray(256)});
%!   assert (rise_mb < 16, sprintf ("imfinfo: peak rose by %.0f MB for 12 MB of runs", rise_mb));
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## And without calling the host back: no module imports the host's call-back
## interface (the 1-bit peak above is held by the array the host code makes).
%!test
%! if (system ("command -v nm >/dev/null 2>&1") != 0)
%!   return;
%! endif
%! dir = fileparts (which ("__telvane_pcxread__"));
%! for m = {"telvane", "__telvane_pcxwrite__", "__telvane_pcxread__", "__telvane_quantize__"}
%!   [status, out] = system (sprintf ("nm -D --undefined-only '%s'", fullfile (dir, [m{1} ".mex"])));
%!   assert (status == 0 && ! isempty (strfind (out, "mxGetData")), "nm %s: %s", m{1}, out);
%!   assert (isempty (regexpi (out, 'mex(call|eval)', "once")), "%s calls the host back", m{1});
%! endfor

## Under a memory limit (ulimit -v, as shared servers and batch jobs set
## it), a file too large for what is left ends the call with one line
## naming the function and the file, and the session goes on: a child host
## lowers its own RLIMIT_AS to what it uses plus 48 MB, then reads a 64 MB
## file (its bytes do not fit) and a 2 MB file of a 64 MB image (its pixels
## do not), as PCX and as a page of a DCX file, through pcxread, imread,
## imread of every frame and imfinfo (which answers for the small files:
## it does not make the image).
%!test
%! if (system ("command -v prlimit >/dev/null 2>&1") != 0)
%!   return;  # no way to lower the limit of a running process here
%! endif
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   n = 8192;
%!   head = zeros (1, 128, "uint8");
%!   head(1:4) = [10 5 0 8];
%!   head(9:12) = typecast (uint16 ([n - 1, n - 1]), "uint8");
%!   head(66) = 1;
%!   head(67:68) = typecast (uint16 (n), "uint8");
%!   head(69) = 1;
%!   big = fullfile (dir, "big.pcx");                  # uncompressed: 64 MB of bytes
%!   fid = fopen (big, "w");
%!   fwrite (fid, head);
%!   fwrite (fid, zeros (n, n, "uint8"));
%!   fclose (fid);
%!   head(3) = 1;
%!   runs = fullfile (dir, "runs.pcx");                # run-length: 2 MB of bytes
%!   line = [repmat(uint8 ([255 7]), 1, floor (n / 63)), uint8([192 + mod(n, 63), 7])];
%!   fid = fopen (runs, "w");
%!   fwrite (fid, [head, repmat(line, 1, n)]);
%!   fclose (fid);
%!   fid = fopen (runs);
%!   page = fread (fid, Inf, "uint8=>uint8").';
%!   fclose (fid);
%!   dcx = fullfile (dir, "runs.dcx");
%!   fid = fopen (dcx, "w");
%!   fwrite (fid, [typecast(uint32 ([hex2dec("3ADE68B1"), 16, 16 + numel(page), 0]), "uint8"), ...
%!                 page, page]);
%!   fclose (fid);
%!   script = fullfile (dir, "child.m");
%!   fid = fopen (script, "w");
%!   fprintf (fid, "addpath ('%s');\n", fileparts (which ("__telvane_pcxread__")));
%!   fputs (fid, "__telvane_imformats__ ('register');\n");
%!   fputs (fid, "vm = str2double (regexp (fileread ('/proc/self/status'), 'VmSize:\\s*(\\d+)', 'tokens', 'once'){1});\n");
%!   fputs (fid, "system (sprintf ('prlimit --as=%d --pid %d', (vm + 48 * 1024) * 1024, getpid ()));\n");
%!   fprintf (fid, "files = {'%s', '%s', '%s'};\n", big, runs, dcx);
%!   fputs (fid, "calls = {@(f) pcxread (f), @(f) imread (f), @(f) imread (f, 'Frames', 'all'), @(f) imfinfo (f)};\n");
%!   fputs (fid, "for i = 1:3, for c = 1:4, try, x = calls{c} (files{i}); disp ('read'); catch err, disp (err.message); end_try_catch, clear x; end, end\n");
%!   fputs (fid, "disp (sprintf ('still here: %d', 6 * 7));\n");
%!   fclose (fid);
%!   [status, out] = system (sprintf ("octave-cli -qfH --no-window-system '%s' 2>&1", script));
%!   lines = strsplit (strtrim (out), "\n");
%!   assert (status == 0 && numel (lines) == 13 && strcmp (lines{end}, "still here: 42"),
%!           "the child host: %s", out);
%!   who = {"pcxread: ", "imread: ", "imread: ", "imfinfo: "};
%!   files = {big, runs, dcx};
%!   for i = 1:3
%!     for c = 1:4
%!       msg = lines{4 * (i - 1) + c};
%!       if (c == 4 && i > 1)
%!         assert (msg, "read");
%!       else
%!         assert (strncmp (msg, [who{c} files{i} ": "], numel (who{c}) + numel (files{i}) + 2)
%!                 && ! isempty (regexpi (msg, "memory")), "%s", out);
%!       endif
%!     endfor
%!   endfor
%!   assert (! isempty (strfind (lines{1}, "Not enough memory for the file's 67 MB")), "%s", out);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

## PCX files made by independent writers run as black boxes (netpbm's
## ppmtopcx in each of its forms, GraphicsMagick, Pillow in modes 1, L, P
## and RGB) read by pcxread back to the source pixels.

## An image of N colours from a palette of distinct colours.
%!function rgb = colours (n, h, w)
%!  rand ("seed", n);
%!  levels = [0 255 85 170 51 204 102 153];
%!  [r, g, b] = ndgrid (levels, levels, levels);
%!  palette = uint8 ([r(:) g(:) b(:)]);
%!  palette = palette([1, rows(palette), 1 + randperm(rows (palette) - 2)](1:n), :);
%!  idx = mod ((1:w) + 3 * (1:h)' + floor ((1:w) / 5), n) + 1;
%!  rgb = reshape (palette(idx, :), h, w, 3);
%!endfunction

%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   ppm = fullfile (d, "src.ppm");
%!   pcx = fullfile (d, "out.pcx");
%!   ## ppmtopcx picks the form from the colour count; the options force others.
%!   for n = [2 4 8 16 256]
%!     src = colours (n, 23, 37);
%!     write_pnm (ppm, src);
%!     for opt = {"", "-packed", "-8bit", "-24bit"}
%!       if (strcmp (opt{1}, "-packed") && n > 16)
%!         continue;
%!       endif
%!       run_command (sprintf ("ppmtopcx %s '%s' > '%s' 2>/dev/null", opt{1}, ppm, pcx));
%!       [img, map] = pcxread (pcx);
%!       if (! isequal (indexed_to_rgb (img, map), src))
%!         error ("ppmtopcx %s, %d colours: pixels differ", opt{1}, n);
%!       endif
%!     endfor
%!   endfor
%!   ## GraphicsMagick, true colour and palette.
%!   src = colours (256, 40, 53);
%!   write_pnm (ppm, src);
%!   run_command (sprintf ("gm convert '%s' '%s'", ppm, pcx));
%!   [img, map] = pcxread (pcx);
%!   assert (indexed_to_rgb (img, map), src);
%!   src = colours (16, 17, 29);
%!   write_pnm (ppm, src);
%!   run_command (sprintf ("gm convert '%s' -colors 16 '%s'", ppm, pcx));
%!   [img, map] = pcxread (pcx);
%!   assert (indexed_to_rgb (img, map), src);
%!   ## Pillow in its four PCX modes.
%!   src = colours (256, 31, 45);
%!   write_pnm (ppm, src);
%!   py = ["from PIL import Image; import sys; im = Image.open(sys.argv[1]); ", ...
%!         "im.convert(sys.argv[3]).save(sys.argv[2])"];
%!   for mode = {"1", "L", "P", "RGB"}
%!     run_command (sprintf ("/usr/bin/python3 -c '%s' '%s' '%s' %s", py, ppm, pcx, mode{1}));
%!     ref = fullfile (d, "ref.ppm");
%!     run_command (sprintf ("/usr/bin/python3 -c '%s' '%s' '%s' RGB", py, pcx, [ref ".png"]));
%!     want = imread ([ref ".png"]);
%!     if (islogical (want))                      # a two-level PNG reads as logical
%!       want = uint8 (want) * 255;
%!     endif
%!     if (size (want, 3) == 1)
%!       want = repmat (want, [1 1 3]);
%!     endif
%!     [img, map] = pcxread (pcx);
%!     if (! isequal (indexed_to_rgb (img, map), want))
%!       error ("Pillow mode %s: pixels differ", mode{1});
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A FIFO that nobody writes is answered at once by every reader and by a
## DCX append, with the package registered as the host's route too. A
## writer opens it after three seconds (and gives up after six), so a
## reader that blocks in open() still returns and the test fails on its
## time instead of hanging.
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   fifo = fullfile (d, "pipe.pcx");
%!   run_command (sprintf ("mkfifo '%s'", fifo));
%!   calls = {@() pcxread(fifo), @() pcxinfo(fifo), @() imread(fifo), @() imfinfo(fifo), ...
%!            @() imwrite(uint8(magic (4)), fifo, "WriteMode", "append")};
%!   for i = 1:numel (calls)
%!     system (sprintf ("(sleep 3; timeout 3 sh -c 'exec 3>\"$1\"' sh '%s') >/dev/null 2>&1 &", fifo));
%!     t = tic ();
%!     msg = error_of (calls{i});
%!     took = toc (t);
%!     if (isempty (msg) || took > 1.5 || any (msg == "\n"))
%!       error ("FIFO call %d: '%s' after %.1f s", i, msg, took);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A name swapped between a PCX file and a FIFO as fast as a shell can
## (renames of hard links, so the name is always there): imread and imfinfo
## look at the content on the descriptor they opened, never by a name looked
## at and then opened, so every call answers at once, with the image or with
## the one-line refusal. A helper opens the FIFO for writing every two
## seconds, so a call blocked on it returns and fails on its time instead of
## hanging.
%!test
%! d = tempname ();
%! mkdir (d);
%! pids = "";
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   name = fullfile (d, "swapped.pcx");
%!   file = fullfile (d, "file.pcx");
%!   fifo = fullfile (d, "fifo");
%!   img = uint8 (magic (6));
%!   pcxwrite (file, img);
%!   copyfile (file, name);
%!   run_command (sprintf ("mkfifo '%s'", fifo));
%!   swap = fullfile (d, "swap.sh");
%!   fid = fopen (swap, "w");
%!   fputs (fid, "while :; do ln -f \"$2\" \"$1.t\" && mv -f \"$1.t\" \"$1\"; ");
%!   fputs (fid, "ln -f \"$3\" \"$1.t\" && mv -f \"$1.t\" \"$1\"; done\n");
%!   fclose (fid);
%!   rescue = fullfile (d, "rescue.sh");
%!   fid = fopen (rescue, "w");
%!   fputs (fid, "while :; do sleep 2; timeout 1 sh -c 'exec 3>\"$1\"' sh \"$1\"; done\n");
%!   fclose (fid);
%!   [~, pids] = system (sprintf ("timeout 60 sh '%s' '%s' '%s' '%s' >/dev/null 2>&1 & echo $!",
%!                                swap, name, fifo, file));
%!   [~, more] = system (sprintf ("timeout 60 sh '%s' '%s' >/dev/null 2>&1 & echo $!",
%!                                rescue, fifo));
%!   pids = [strtrim(pids) " " strtrim(more)];
%!   calls = {@() imread(name), @() imfinfo(name), @() pcxread(name)};
%!   start = tic ();
%!   answered = [0 0];
%!   k = 0;
%!   while (toc (start) < 8 && k < 300)
%!     k++;
%!     t = tic ();
%!     try
%!       got = calls{mod (k - 1, 3) + 1} ();
%!       ok = isstruct (got) || isequal (got, img);
%!       answered(1)++;
%!     catch err
%!       ok = ! isempty (strfind (err.message, "Not a regular file")) && ! any (err.message == "\n");
%!       answered(2)++;
%!     end_try_catch
%!     took = toc (t);
%!     assert (ok && took < 1, "call %d: answered %d after %.1f s", k, ok, took);
%!   endwhile
%!   assert (all (answered > 0), "the swap was not seen: %d read, %d refused", answered);
%! unwind_protect_cleanup
%!   system (sprintf ("kill %s >/dev/null 2>&1", pids));
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect


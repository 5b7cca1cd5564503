## imread and imfinfo through the package beside the host's own route for
## PCX, in the same run: for each form pcxwrite writes and each file the
## host's own imwrite writes, both give the same class, size, pixels (whole
## and by PixelRegion), map rows and ColorType, and imfinfo the same fields
## with the same types and values. 8-bit files whose palette is the grey
## ramp, from each writer that makes them (pcxwrite and imwrite through the
## package, the host's own writer given gray (256), Pillow's "L",
## GraphicsMagick's grey), are indices and the ramp on both routes, and
## logical where their pixels are black and white. Files from netpbm's ppmtopcx add the
## forms of few colours; 8-bit black and white files from the host's own
## writer read as logical on both routes; a PNG file named .pcx is read by
## content on both. Local time is checked under a zone far from UTC.

%!function same (got, want, what)
%!  if (! isequal (got, want))
%!    error ("%s: the package gives %s where the host gives %s", what,
%!           strtrim (disp (got)), strtrim (disp (want)));
%!  endif
%!endfunction

%!function [img, map, info, part] = read_both (f)
%!  [img, map] = imread (f);
%!  info = imfinfo (f);
%!  part = imread (f, "PixelRegion", {[2 3 11], [4 20]});
%!endfunction

%!test
%! d = tempname ();
%! mkdir (d);
%! tz = getenv ("TZ");
%! setenv ("TZ", "Asia/Tokyo");
%! unwind_protect
%!   rand ("seed", 7);
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   idx = uint8 (mod ((1:29) + 3 * (1:17)', 16));
%!   grey = uint8 (rand (17, 29) * 255);
%!   rgb = uint8 (rand (17, 29, 3) * 255);
%!   mono = rand (17, 29) > 0.5;
%!   f = @(name) fullfile (d, [name ".pcx"]);
%!   ## The forms pcxwrite writes, and what the host's own writer writes
%!   ## (before the package is registered).
%!   pcxwrite (f ("p-mono"), mono, "Resolution", 203);
%!   pcxwrite (f ("p-two"), uint8 (mono), [0.8 0.2 0.2; 0.2 0.2 0.8], "BitDepth", 1);
%!   pcxwrite (f ("p-sixteen"), idx, map16, "BitDepth", 4);
%!   pcxwrite (f ("p-indexed"), idx, map16);
%!   pcxwrite (f ("p-grey"), grey);
%!   pcxwrite (f ("p-rgb"), rgb);
%!   pcxwrite (f ("p-equal"), cat (3, grey, grey, grey));
%!   imwrite (mono, f ("h-mono"));
%!   imwrite (grey, f ("h-grey"));
%!   imwrite (double (grey) / 255, f ("h-double"));
%!   imwrite (rgb, f ("h-rgb"));
%!   imwrite (idx, map16, f ("h-indexed"));
%!   imwrite (grey, gray (256), f ("h-ramp"));
%!   pcxwrite (f ("p-ramp-bw"), uint8 (255 * mono));
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     imwrite (grey, f ("i-grey"));
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%!   imwrite (grey, fullfile (d, "grey.png"));
%!   run_command (sprintf ("gm convert '%s' -type grayscale '%s'", fullfile (d, "grey.png"),
%!                         f ("g-grey")));
%!   run_command (sprintf (["/usr/bin/python3 -c 'import sys; from PIL import Image; ", ...
%!                          "Image.open(sys.argv[1]).convert(\"L\").save(sys.argv[2])' '%s' '%s'"],
%!                         fullfile (d, "grey.png"), f ("pil-L")));
%!   assert (pcxinfo (f ("pil-L")).PaletteKind, "greyramp");
%!   assert (pcxinfo (f ("g-grey")).PaletteKind, "greyramp");
%!   ## Black and white in 8 bits, as the host writes a 2-colour map: in
%!   ## either order, with an unused grey entry, with pixels at entries 0 and 2.
%!   imwrite (uint8 (mono), [0 0 0; 1 1 1], f ("h-bw"));
%!   imwrite (uint8 (mono), [1 1 1; 0 0 0], f ("h-wb"));
%!   imwrite (uint8 (mono), [0 0 0; 1 1 1; 0.5 0.5 0.5], f ("h-bw-grey"));
%!   imwrite (uint8 (2 * mono), [0 0 0; 0.5 0.5 0.5; 1 1 1], f ("h-bw-0-2"));
%!   ## Not PCX behind the name: a PNG file, which the host reads by content.
%!   imwrite (rgb, fullfile (d, "src.png"));
%!   copyfile (fullfile (d, "src.png"), f ("h-png"));
%!   ## netpbm's forms of few colours: 1 bit in 2 and 3 planes, 2 and 4 bits packed.
%!   ## (Not only 0 and 255 in the palette, which the host reads as logical, losing colours.)
%!   levels = uint8 ([0 0 0; 255 255 255; 200 30 30; 30 30 200; 0 160 0; 250 250 90; 0 200 200; 128 0 64]);
%!   for [opt, name] = struct ("n_four", {{4, ""}}, "n_eight", {{8, ""}},
%!                             "n_packed4", {{4, "-packed"}}, "n_packed8", {{8, "-packed"}})
%!     px = levels(1 + mod ((1:29) + (1:17)', opt{1}), :);
%!     ppm = fullfile (d, "src.ppm");
%!     write_pnm (ppm, reshape (px, 17, 29, 3));
%!     run_command (sprintf ("ppmtopcx %s '%s' > '%s' 2>/dev/null", opt{2}, ppm,
%!                           f (strrep (name, "_", "-"))));
%!   endfor
%!   png = fullfile (d, "i.png");
%!   imwrite (grey, png);
%!   ## Every file on a day from 1 to 9 (the host pads the day with a space),
%!   ## whatever today's date.
%!   run_command (sprintf ("touch -d '2026-02-05 01:02:03 UTC' '%s'/*", d));
%!   names = {"p-mono", "p-two", "p-sixteen", "p-indexed", "p-grey", "p-rgb", ...
%!            "p-equal", "h-mono", "h-grey", "h-double", "h-rgb", "h-indexed", ...
%!            "h-bw", "h-wb", "h-bw-grey", "h-bw-0-2", "h-png", "h-ramp", ...
%!            "p-ramp-bw", "i-grey", "g-grey", "pil-L", ...
%!            "n-four", "n-eight", "n-packed4", "n-packed8"};
%!   host = cell (numel (names), 4);
%!   for i = 1:numel (names)
%!     [host{i, :}] = read_both (f (names{i}));
%!   endfor
%!   ## Appending to a PNG named .dcx: the host's route, then the package's.
%!   appended = {fullfile(d, "app-host.dcx"), fullfile(d, "app-pkg.dcx")};
%!   copyfile (f ("h-png"), appended{1});
%!   copyfile (f ("h-png"), appended{2});
%!   warning ("off", "all", "local");
%!   imwrite (rgb(:, end:-1:1, :), appended{1}, "WriteMode", "append");
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     imwrite (rgb(:, end:-1:1, :), appended{2}, "WriteMode", "append");
%!     assert (read_bytes (appended{2}), read_bytes (appended{1}));
%!     assert (func2str (imformats ("pcx").read), "__telvane_imread__");
%!     ours = cell (numel (names), 4);
%!     for i = 1:numel (names)
%!       [ours{i, :}] = read_both (f (names{i}));
%!     endfor
%!     ## The package's own reader keeps refusing what is not PCX.
%!     assert (error_of (@() pcxread (f ("h-png"))), ["pcxread: " f("h-png") ": Not a PCX file"]);
%!     ## A PNG behind a .dcx name too, as the host's route reads it by content.
%!     copyfile (f ("h-png"), fullfile (d, "png.dcx"));
%!     assert (imread (fullfile (d, "png.dcx")), rgb);
%!     assert (imfinfo (fullfile (d, "png.dcx")).Format, "PNG");
%!     both = [imfinfo(png), imfinfo(f ("p-grey"))];
%!     assert (size (both), [1 2]);
%!     assert (both(2).FileModDate, both(1).FileModDate);
%!     assert (both(2).FileModDate, " 5-Feb-2026 10:02:03");
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%!   assert (func2str (imformats ("pcx").read), "__imread__");
%!   for i = 1:numel (names)
%!     [a, am, ai, apart] = host{i, :};
%!     [b, bm, bi, bpart] = ours{i, :};
%!     what = @(field) sprintf ("%s: %s", names{i}, field);
%!     same (class (b), class (a), what ("class"));
%!     same (size (b), size (a), what ("size"));
%!     same (b, a, what ("pixels"));
%!     same (bpart, apart, what ("PixelRegion"));
%!     same (rows (bm), rows (am), what ("map rows"));
%!     same (fieldnames (bi), fieldnames (ai), what ("imfinfo fields"));
%!     for [v, field] = ai
%!       same (class (bi.(field)), class (v), what (field));
%!     endfor
%!     for field = {"Filename", "FileModDate", "FileSize", "Format", "Width", ...
%!                  "Height", "BitDepth", "ColorType", "XResolution", "YResolution"}
%!       same (bi.(field{1}), ai.(field{1}), what (field{1}));
%!     endfor
%!     same (size (bi.Colormap), size (ai.Colormap), what ("Colormap"));
%!     if (any (strcmp (names{i}, {"p-grey", "h-ramp", "p-ramp-bw", "i-grey", "g-grey", "pil-L"})))
%!       same ({bm, bi.Colormap}, {am, ai.Colormap}, what ("ramp"));
%!       ## pcxread keeps grey as grey: the ramp's levels, no map.
%!       [g, gm] = pcxread (f (names{i}));
%!       index = double (a) * (1 + 254 * islogical (a));    # logical: entry 0 or 255
%!       same ({g, gm}, {reshape(uint8 (255 * am(index + 1, 1)), size (a)), []}, what ("pcxread"));
%!       same (ai.ColorType, "indexed", what ("the host's ColorType"));
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   if (isempty (tz))
%!     unsetenv ("TZ");
%!   else
%!     setenv ("TZ", tz);
%!   endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## imwrite, each route with its own reader: what the host's own imwrite and
## imread give back, the package's give back too, for every class and
## option the host takes, and with "Compression" the same encoding in the
## header (run-length for "rle", none for every other value).
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   rand ("seed", 11);
%!   map = round (rand (7, 3) * 255) / 255;
%!   map2 = [0.8 0.2 0.4; 0.2 0.6 0.8];
%!   idx = mod ((1:13) + 2 * (1:9)', 7);
%!   grey = uint8 (rand (9, 13) * 255);
%!   mono = rand (9, 13) > 0.5;
%!   cases = {
%!     {grey}
%!     {double(grey) / 255, "Quality", 40}
%!     {single(grey) / 255, "Compression", "rle"}
%!     {uint16(grey) * 257, "WriteMode", "overwrite"}
%!     {grey, "Compression", "none"}
%!     {uint8(rand(9, 13, 3) * 255), "Compression", "lzw"}
%!     {mono, "Compression", "none"}
%!     {uint8(idx), map, "Compression", "NONE"}
%!     {uint8(idx), map, "Compression", "RLE"}
%!     {uint8(rand(9, 13, 3) * 255), "DelayTime", 1, "LoopCount", 2}
%!     {mono, "DisposalMethod", "leaveInPlace"}
%!     {cat(3, mono, ! mono, mono)}
%!     {uint8(idx), map}
%!     {uint16(idx), map}
%!     {single(idx) + 1, map}
%!     {idx + 1, map, "pcx"}
%!     {uint8(idx > 3), map2}
%!     {uint8(idx), map(1:4, :)}                 # past the map: black, with a warning
%!   };
%!   warning ("off", "all", "local");
%!   got = cell (rows (cases), 2);
%!   encoding = zeros (rows (cases), 2);
%!   for route = 1:2
%!     if (route == 2)
%!       __telvane_imformats__ ("register");
%!     endif
%!     unwind_protect
%!       for i = 1:rows (cases)
%!         args = cases{i};
%!         f = fullfile (d, sprintf ("w%d-%d.pcx", i, route));
%!         k = 1 + (numel (args) > 1 && ! ischar (args{2}));
%!         imwrite (args{1:k}, f, args{k+1:end});
%!         [img, m] = imread (f);
%!         got{i, route} = {class(img), size(img), indexed_to_rgb(img, m)};
%!         encoding(i, route) = read_bytes (f)(3);
%!       endfor
%!     unwind_protect_cleanup
%!       if (route == 2)
%!         __telvane_imformats__ ("restore");
%!       endif
%!     end_unwind_protect
%!   endfor
%!   ## Values the host refuses, both refuse.
%!   bad = {{"Quality", 500}, {"Compression", "foo"}, {"DelayTime", 1000}, ...
%!          {"LoopCount", -1}, {"DisposalMethod", "xx"}, {"WriteMode", "x"}, {"Foo", 1}};
%!   for route = 1:2
%!     if (route == 2)
%!       __telvane_imformats__ ("register");
%!     endif
%!     unwind_protect
%!       for i = 1:numel (bad)
%!         msg = error_of (@() imwrite (grey, fullfile (d, "bad.pcx"), bad{i}{:}));
%!         if (! strncmp (msg, "imwrite: ", 9))
%!           error ("route %d, %s: got '%s'", route, bad{i}{1}, msg);
%!         endif
%!       endfor
%!     unwind_protect_cleanup
%!       if (route == 2)
%!         __telvane_imformats__ ("restore");
%!       endif
%!     end_unwind_protect
%!   endfor
%!   for i = 1:rows (cases)
%!     if (! isequal (got{i, 2}, got{i, 1}))
%!       error ("imwrite case %d: the package's file reads back as %s %s, the host's as %s %s",
%!              i, got{i, 2}{1}, mat2str (got{i, 2}{2}), got{i, 1}{1}, mat2str (got{i, 1}{2}));
%!     endif
%!     compression = find (strcmpi (cases{i}, "Compression"));
%!     if (! isempty (compression))
%!       want = double (strcmpi (cases{i}{compression + 1}, "rle"));
%!       if (! isequal (encoding(i, :), [want want]))
%!         error ("imwrite case %d: encoding %d from the package, %d from the host, not %d",
%!                i, encoding(i, 2), encoding(i, 1), want);
%!       endif
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Names in messages: ESC, TAB, a newline and U+009B (a terminal's CSI) in a
## file's name come out escaped, in one line, from the package's own
## messages and from the host's that pass through it (GraphicsMagick's, for
## a file named .pcx that holds neither PCX nor anything it knows).
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   name = ["a\033[31m\tb\nc\302\233" "2J"];
%!   shown = 'a\x1b[31m\tb\nc\u009b2J';
%!   junk = fullfile (d, [name ".pcx"]);
%!   fid = fopen (junk, "w");
%!   fputs (fid, "neither PCX nor any image");
%!   fclose (fid);
%!   calls = {@() imread (junk), @() imfinfo (junk), @() pcxread (junk), ...
%!            @() imwrite (uint8 (1), fullfile (d, [name ".dcx"]), "WriteMode", "append"), ...
%!            @() pcxread (fullfile (d, [name "-missing.pcx"])), ...
%!            @() imread (fullfile (d, [name ".dcx"])), ...
%!            @() imwrite (uint8 (1), fullfile (d, name, "x.pcx")), ...
%!            @() imwrite (uint8 (1), fullfile (d, "x.pcx"), name, 1)};
%!   copyfile (junk, fullfile (d, [name ".dcx"]));
%!   for i = 1:numel (calls)
%!     msg = error_of (calls{i});
%!     b = double (msg);
%!     if (isempty (strfind (msg, shown)) || any (b < 32 | b == 127)
%!         || any (b(1:end-1) == 194 & b(2:end) >= 128 & b(2:end) <= 159))
%!       error ("call %d: %s", i, msg);
%!     endif
%!   endfor
%!   ## Other characters stay as they are; a lone byte 0x9B (a name in an
%!   ## 8-bit encoding) is escaped too.
%!   msg = error_of (@() pcxread ([d "/caf\303\251 \342\202\254 \233.pcx"]));
%!   assert (strfind (msg, "caf\303\251 \342\202\254 \\u009b.pcx: No such file"));
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## imwrite's checks of the options every format takes: the package's route
## to PCX and DCX refuses what the host's own imwrite refuses on a format
## that takes the option, in the same words.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   img = uint8 (magic (4));
%!   two = cat (4, img, img');
%!   cases = {
%!     "gif", img, {"DelayTime", [1 2]}
%!     "gif", two, {"DelayTime", [1 2 3]}
%!     "gif", img, {"DelayTime", "1"}
%!     "gif", img, {"delaytime", 700}
%!     "gif", img, {"DisposalMethod", "xx"}
%!     "gif", img, {"DisposalMethod", 3}
%!     "gif", two, {"DisposalMethod", {"leaveInPlace", "restoreBG", "restoreBG"}}
%!     "gif", img, {"LoopCount", [1 2]}
%!     "tif", img, {"Compression", 3}
%!     "tif", img, {"Compression", "ZIP"}
%!     "png", img, {"Alpha", true(4)}
%!     "png", img, {"Alpha", uint8(ones(4, 4, 2))}
%!     "png", img, {"Alpha", uint8(ones(3))}
%!     "png", two, {"Alpha", uint8(ones(4))}
%!     "jpg", img, {"Quality", [1 2]}
%!     "png", img, {"WriteMode", 1}
%!     "png", img, {1, "Quality", 5}
%!     "png", sparse(double(img)), {}
%!     "png", zeros(0, 3, "uint8"), {}
%!   };
%!   host = cell (rows (cases), 1);
%!   for i = 1:rows (cases)
%!     host{i} = error_of (@() imwrite (cases{i, 2}, fullfile (d, ["h." cases{i, 1}]), cases{i, 3}{:}));
%!   endfor
%!   sparse_map = error_of (@() imwrite (img, sparse (gray (16)), fullfile (d, "h.png")));
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     for i = 1:rows (cases)
%!       ext = {".pcx", ".dcx"}{1 + (size (cases{i, 2}, 4) > 1)};
%!       ours = error_of (@() imwrite (cases{i, 2}, fullfile (d, ["p" ext]), cases{i, 3}{:}));
%!       if (isempty (host{i}) || ! strcmp (ours, host{i}))
%!         error ("case %d: the package says '%s' where the host says '%s'", i, ours, host{i});
%!       endif
%!     endfor
%!     assert (error_of (@() imwrite (img, sparse (gray (16)), fullfile (d, "p.pcx"))), sparse_map);
%!     assert (! exist (fullfile (d, "p.pcx"), "file") && ! exist (fullfile (d, "p.dcx"), "file"));
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

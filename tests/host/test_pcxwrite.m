## Whole PCX images written by pcxwrite, decoded by independent decoders run
## as black boxes: the host's imread, Pillow, netpbm's pcxtoppm and
## GraphicsMagick. Every decoder named for a form must give back the exact
## pixels. (The header bytes and the argument checks are tested in
## pcxwrite.m itself.)

%!function img = photo_like (h, w, c)
%!  rand ("seed", h * w + c);
%!  [x, y] = meshgrid (1:w, 1:h);
%!  img = zeros (h, w, c);
%!  for p = 1:c
%!    img(:, :, p) = (128 + 70 * sin (x / (40 + 9 * p) + y / 90) .* cos (y / (55 + p))
%!                    + 20 * sin ((x + y) / 7) + 6 * (rand (h, w) - 0.5));
%!  endfor
%!  img = uint8 (img);
%!endfunction

## Every form, each written once and decoded by the decoders that read it.
## GraphicsMagick and Pillow ignore a 1-bit file's header palette and show
## black and white, so a 2-colour map is checked through them as its
## indices; Pillow misreads 4-plane files whose lines are padded.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   rand ("seed", 5);
%!   map2 = [0.8 0.1 0.1; 0.1 0.2 0.9];
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   map256 = round (rand (256, 3) * 255) / 255;
%!   runs = repmat (uint8 ([zeros(1, 70), 200 * ones(1, 130), 7, 63, 64]), 3, 1);
%!   bars = @(h, w) mod (floor ((1:w) / 3) + (1:h)', 2) == 1;
%!   all4 = {"imread", "pillow", "pcxtoppm", "gm"};
%!   cases = {
%!     "1x1 grey",           uint8(200),                       {},            all4
%!     "1x1 indexed",        uint8(0),                         {[0.2 0.4 0.6]}, all4
%!     "1xN grey",           uint8([0 63 64 191 192 255 9]),   {},            all4
%!     "Nx1 indexed double", (1:9)',                           {map16},       all4
%!     "odd width",          uint8(mod(magic(13)(1:5, :), 16)), {map16},      all4
%!     "runs over 63",       runs,                             {},            all4
%!     "all 256 indexed",    uint8(0:255),                     {map256},      all4
%!     "photo grey",         photo_like(480, 640, 1),          {},            all4
%!     "true colour odd",    photo_like(7, 11, 3),             {},            all4
%!     "photo rgb",          photo_like(480, 640, 3),          {},            all4
%!     "1 bit, width 1",     bars(5, 1),                       {},            all4
%!     "1 bit, width 7",     bars(6, 7),                       {},            all4
%!     "1 bit, width 8",     bars(4, 8),                       {},            all4
%!     "1 bit, width 9",     bars(3, 9),                       {},            all4
%!     "1 bit, width 17",    bars(9, 17),                      {},            all4
%!     "1 bit, width 33",    bars(2, 33),                      {},            all4
%!     "1 bit, wide",        bars(40, 2001),                   {},            all4
%!     "1 bit, 300 dpi",     bars(8, 20),            {"Resolution", 300},     all4
%!     "2 colours",          uint8(bars(5, 13)),     {map2, "BitDepth", 1},   {"pcxtoppm"}
%!     "16 colours, w 5",    uint8(mod(magic(5), 16)), {map16, "BitDepth", 4}, {"pcxtoppm", "gm"}
%!     "16 colours, w 13",   uint8(mod((1:13) + (1:9)', 16)), {map16, "BitDepth", 4}, {"pcxtoppm", "gm", "pillow"}
%!     "16 colours, w 31",   uint8(mod((1:31) .* (1:4)', 11)), {map16(1:11, :), "BitDepth", 4}, {"pcxtoppm", "gm"}
%!     "indexed, [600 300]", uint8(mod(magic(6), 4)), {gray(4), "Resolution", [600 300]}, all4
%!   };
%!   for i = 1:rows (cases)
%!     [name, img, extra, decoders] = cases{i, :};
%!     f = fullfile (d, sprintf ("img%d.pcx", i));
%!     pcxwrite (f, img, extra{:});
%!     maps = extra(cellfun (@isnumeric, extra) & cellfun (@columns, extra) == 3);
%!     want = indexed_to_rgb (img, maps{:});
%!     for j = 1:numel (decoders)
%!       got = decode_with (f, decoders{j});
%!       if (! isequal (got, want))
%!         error ("%s: %s decodes different pixels", name, decoders{j});
%!       endif
%!     endfor
%!     if (strcmp (name, "2 colours"))
%!       ## The bits themselves, through the decoders that show black and white.
%!       assert (decode_with (f, "gm"), indexed_to_rgb (logical (img)));
%!       assert (decode_with (f, "pillow"), indexed_to_rgb (logical (img)));
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## "Padding", "none": each plane's line in the fewest whole bytes, odd where
## that is odd, in every form, through pcxwrite, imwrite's route and DCX
## pages, read exactly by the independent readers that take such lines
## (netpbm and Pillow read run-length lines only; Pillow shows a two-colour
## 1-bit file in black and white and takes no four 8-bit planes, which
## netpbm composites over black).
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   rand ("seed", 7);
%!   map2 = [0.8 0.1 0.1; 0.1 0.2 0.9];
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   map256 = round (rand (256, 3) * 255) / 255;
%!   f = fullfile (d, "odd.pcx");
%!   for w = [1 7 9 37]
%!     u = uint8 (mod ((1:w) * 37 + (1:5)' * 101, 256));
%!     rgb = cat (3, u, 255 - u, u / 2);
%!     all3 = {"gm", "pcxtoppm", "pillow"};
%!     ## Each form, its bits, and the decoders of its run-length and its
%!     ## uncompressed file.
%!     forms = {
%!       "1 bit",       {u > 127},                          1, all3,         {"gm"}
%!       "2 colours",   {mod(u, 2), map2, "BitDepth", 1},   1, {"pcxtoppm"}, {}
%!       "16 colours",  {mod(u, 16), map16, "BitDepth", 4}, 1, all3,         {"gm"}
%!       "grey",        {u},                                8, all3,         {"gm"}
%!       "256 colours", {u, map256},                        8, all3,         {"gm"}
%!       "true colour", {rgb},                              8, all3,         {"gm"}
%!       "and alpha",   {rgb, "Alpha", 255 - u},            8, {"gm"},       {"gm"}
%!     };
%!     for i = 1:rows (forms)
%!       [name, args, bits] = forms{i, 1:3};
%!       maps = args(2:end)(cellfun (@(a) isnumeric (a) && columns (a) == 3, args(2:end)));
%!       want = indexed_to_rgb (args{1}, maps{:});
%!       for c = 1:2
%!         compression = {"rle", "none"}{c};
%!         pcxwrite (f, args{:}, "Compression", compression, "Padding", "none");
%!         b = read_bytes (f);
%!         assert (double (b(67)) + 256 * double (b(68)), ceil (w * bits / 8));
%!         decoders = forms{i, 3 + c};
%!         for j = 1:numel (decoders)
%!           if (! isequal (decode_with (f, decoders{j}), want))
%!             error ("%s, width %d, %s lines: %s decodes different pixels",
%!                    name, w, compression, decoders{j});
%!           endif
%!         endfor
%!       endfor
%!     endfor
%!     __telvane_imwrite__ (rgb, f, "Padding", "none");
%!     assert (read_bytes (f)(67:68), uint8 ([w 0]));
%!     assert (decode_with (f, "gm"), rgb);
%!     g = fullfile (d, "pages.dcx");
%!     pcxwrite (g, {u, {rgb, "Padding", "even"}}, "Padding", "none");
%!     assert ([pcxinfo(g).BytesPerLine], [w, w + mod(w, 2)]);
%!     assert (decode_with (g, "gm", 1), indexed_to_rgb (u));
%!     assert (decode_with (g, "gm", 2), rgb);
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Without the option, and with "Padding", "even", every form's file is the
## one pcxwrite has always written, byte for byte.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   u = uint8 (mod ((1:37) * 7 + (1:5)' * 3, 256));
%!   forms = {
%!     {u},                                     {"a847933eae35426173466b5fb5661fd7", "a68e49b497c6227cbd9645647978f00c"}
%!     {u, jet(256)},                           {"c667f477517d6e2a06d5ccedb443037a", "934f86ff1b5f65a5e38b2aec7da0d68f"}
%!     {cat(3, u, 255 - u, u / 2)},             {"9186e9b47c3d933620fa559f31a11cb8", "c0bf0e228b708149aee038e30a1f8e63"}
%!     {cat(3, u, 255 - u, u / 2), "Alpha", u}, {"274a50cde54d8db041b6d5dff020bfe5", "0ee5a3706a93508aabed9938d5fe110e"}
%!     {mod(u, 2) == 1},                        {"dee90683731a8eb9da33f76d2c42c104", "a52a6d7de8451d028e051f6154cb2883"}
%!     {mod(u, 2), [1 0 0; 0 0 1], "BitDepth", 1}, {"b1911269f3b51a6201efeede0b4b9045", "dbafaefbbba12461eec590e43ea53834"}
%!     {mod(u, 16), jet(16), "BitDepth", 4},    {"6845bfa984bda067ca34af95e5c794ad", "2b5bb38c44ed405444fe7e15032b683f"}
%!   };
%!   compression = {"rle", "none"};
%!   for i = 1:rows (forms)
%!     for c = 1:2
%!       for padding = {{}, {"Padding", "even"}}
%!         pcxwrite (f, forms{i, 1}{:}, "Compression", compression{c}, padding{1}{:});
%!         if (! strcmp (hash ("md5", char (read_bytes (f))), forms{i, 2}{c}))
%!           error ("form %d, %s lines: not the file it always was", i, compression{c});
%!         endif
%!       endfor
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## Names: a NUL never reaches the shorter name, and "~" is expanded once, so
## every byte goes to one file.
%!test
%! d = tempname ();
%! mkdir (d);
%! home = getenv ("HOME");
%! unwind_protect
%!   keep = fullfile (d, "keep.pcx");
%!   fid = fopen (keep, "w"); fwrite (fid, uint8 ([1 2 3])); fclose (fid);
%!   msg = error_of (@() pcxwrite ([keep "\0x"], uint8 (1)));
%!   assert (msg, "pcxwrite: FILENAME must not contain a NUL character");
%!   assert (read_bytes (keep), uint8 ([1 2 3]));
%!   setenv ("HOME", d);
%!   old = pwd ();
%!   cd (d);
%!   unwind_protect
%!     pcxwrite ("~/t.pcx", uint8 (magic (4)));
%!   unwind_protect_cleanup
%!     cd (old);
%!   end_unwind_protect
%!   assert (decode_with (fullfile (d, "t.pcx"), "pcxtoppm"), indexed_to_rgb (uint8 (magic (4))));
%!   assert (exist (fullfile (d, "~"), "file"), 0);
%!   listing = dir (d);
%!   assert (sort ({listing(3:end).name}), {"keep.pcx", "t.pcx"});
%! unwind_protect_cleanup
%!   setenv ("HOME", home);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A file-size limit on the host itself: the error names the cause, and the
## old file stays whole, with nothing left beside it.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "p.pcx");
%!   fid = fopen (f, "w"); fwrite (fid, uint8 ([1 2 3])); fclose (fid);
%!   script = fullfile (d, "limited.m");
%!   fid = fopen (script, "w");
%!   fprintf (fid, "addpath ('%s');\ntry\n  pcxwrite ('%s', uint8 (magic (64)));\n", ...
%!            fileparts (which ("pcxwrite")), f);
%!   fprintf (fid, "  disp ('no error');\ncatch e\n  disp (e.message);\nend\n");
%!   fclose (fid);
%!   [status, text] = system (sprintf ("ulimit -f 1; '%s' -qfH '%s'",
%!                                     fullfile (OCTAVE_HOME, "bin", "octave-cli"), script));
%!   assert (status, 0);
%!   assert (strtrim (text), sprintf ("pcxwrite: %s: File too large", f));
%!   assert (read_bytes (f), uint8 ([1 2 3]));
%!   listing = dir (d);
%!   assert (sort ({listing(3:end).name}), {"limited.m", "p.pcx"});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## DCX files of PCX pages, written by pcxwrite and by imwrite appending
## pages, read back page by page by independent decoders run as black boxes
## (GraphicsMagick, Pillow); and DCX files that GraphicsMagick writes, read
## by pcxread. (The tables' refusals are tested in pcxread.m and in the
## core's tests.)

%!function n = gm_pages (file)
%!  n = numel (strsplit (strtrim (run_command (sprintf ("gm identify '%s'", file))), "\n"));
%!endfunction

## Every form pcxwrite takes, one page each, read back by both decoders.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "pages.dcx");
%!   rand ("seed", 5);
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   map200 = round (rand (200, 3) * 255) / 255;
%!   pages = {
%!     uint8(rand (7, 11) * 255),                                   # grey
%!     {uint8(rand (9, 5) * 199), map200},                          # 256 colours
%!     uint8(rand (6, 13, 3) * 255),                                # true colour
%!     rand(10, 21) > 0.5,                                          # 1 bit
%!     {uint8(mod ((1:16) + (1:8)', 16)), map16, "BitDepth", 4},    # 16 colours, lines unpadded (Pillow misreads padded ones)
%!   };
%!   pcxwrite (f, pages, "Resolution", 150);
%!   assert (gm_pages (f), numel (pages));
%!   for k = 1:numel (pages)
%!     p = pages{k};
%!     if (iscell (p))
%!       want = indexed_to_rgb (p{1}, p{2});
%!     else
%!       want = indexed_to_rgb (p, []);
%!     endif
%!     if (! isequal (decode_with (f, "gm", k), want))
%!       error ("gm, page %d: pixels differ", k);
%!     endif
%!     [got, n, mode] = decode_with (f, "pillow", k);
%!     assert (n, numel (pages));
%!     if (k <= 2)
%!       ## Pillow reads an 8-bit one-plane page of a DCX file as zeros
%!       ## (GraphicsMagick's own files too): only its size is checked.
%!       assert (size (got), size (want));
%!     elseif (! isequal (got, want))
%!       error ("Pillow, page %d: pixels differ", k);
%!     endif
%!   endfor
%!   info = __telvane_pcxread__ (f, "info");
%!   assert ([info.XResolution], repmat (150, 1, numel (pages)));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## GraphicsMagick's DCX files (a full 1024-entry table) read page by page.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   rand ("seed", 6);
%!   srcs = {uint8(rand (5, 8, 3) * 255), uint8(repmat ([0 255], 4, 3)(:, :, [1 1 1])), ...
%!           uint8(rand (3, 4, 3) * 255)};
%!   names = {};
%!   for k = 1:numel (srcs)
%!     names{k} = fullfile (d, sprintf ("p%d.ppm", k));
%!     write_pnm (names{k}, srcs{k});
%!   endfor
%!   f = fullfile (d, "gm.dcx");
%!   run_command (sprintf ("gm convert %s '%s'", strjoin (strcat ("'", names, "'"), " "), f));
%!   assert (pcxread (f, "pages"), numel (srcs));
%!   for k = 1:numel (srcs)
%!     [img, map] = pcxread (f, k);
%!     if (! isequal (indexed_to_rgb (img, map), srcs{k}))
%!       error ("page %d: pixels differ", k);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## imwrite appends pages to a DCX file, which stays whole and readable by
## both decoders after each; imread and imfinfo see every page.
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   f = fullfile (d, "fax.dcx");
%!   a = uint8 (magic (6) * 7);
%!   rgb = uint8 (reshape (1:2*6*6*3, 6, 6, 3, 2));
%!   imwrite (a, f);
%!   first = read_bytes (f);
%!   imwrite (cat (3, a, a', a), f, "WriteMode", "append");
%!   imwrite (rgb, f, "WriteMode", "append");      # two pages at once
%!   assert (gm_pages (f), 4);
%!   [~, n] = decode_with (f, "pillow", 4);
%!   assert (n, 4);
%!   assert (decode_with (f, "gm", 3), rgb(:, :, :, 1));
%!   assert (decode_with (f, "pillow", 4), rgb(:, :, :, 2));
%!   ## The first page's bytes are kept as they were.
%!   bytes = read_bytes (f);
%!   at = double (bytes(5:8)) * 256 .^ (0:3)';
%!   assert (bytes(at + 1:at + numel (first) - 12), first(13:end));
%!   info = imfinfo (f);                            # the grey ramp is indexed, as the host reads it
%!   assert (size (info), [4 1]);
%!   assert ({info.Format}, repmat ({"DCX"}, 1, 4));
%!   assert ({info.ColorType}, {"indexed", "truecolor", "truecolor", "truecolor"});
%!   assert (imread (f, "Index", 2), cat (3, a, a', a));
%!   assert (imread (f, "Frames", [3 4]), rgb);
%!   ## Pages of one size and different forms: true colour, each in its colours.
%!   assert (imread (f, "Frames", "all"), cat (4, repmat (a, [1 1 3]), cat (3, a, a', a), rgb));
%!   fail ("imread (f, 'Index', 5)", "holds 4 images");
%!   ## Pages with and without alpha: those without are opaque, wherever they stand.
%!   h = fullfile (d, "alpha.dcx");
%!   t = uint8 (magic (6));
%!   pcxwrite (h, {{rgb(:, :, :, 1), "Alpha", t}, rgb(:, :, :, 2), {rgb(:, :, :, 1), "Alpha", t'}, ...
%!                 rgb(:, :, :, 2)});
%!   [img, ~, alpha] = imread (h, "Frames", "all");
%!   assert (img, cat (4, rgb, rgb));
%!   assert (alpha, cat (4, t, repmat (uint8 (255), 6, 6), t', repmat (uint8 (255), 6, 6)));
%!   ## A PCX file holds one image: appending to it is refused, the file kept.
%!   g = fullfile (d, "one.pcx");
%!   imwrite (a, g);
%!   old = read_bytes (g);
%!   fail ("imwrite (a, g, 'WriteMode', 'append')", "PCX file holds one image");
%!   assert (read_bytes (g), old);
%!   assert (imfinfo (g).Format, "PCX");
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Several pages in one call, as the pages one at a time: stacked where they
## have one form (grey, 1 bit with one map, 16 colours, true colour with
## and without alpha, three equal planes), true colour where they do not,
## and cut to a region alike.
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   u = uint8 (magic (6) * 7);
%!   bw = [1 0 0; 0 0 1];
%!   sets = {
%!     {u, u'}
%!     {{mod(u, 2), bw, "BitDepth", 1}, {mod(u', 2), bw, "BitDepth", 1}}
%!     {{mod(u, 2), bw, "BitDepth", 1}, {mod(u', 2), flipud(bw), "BitDepth", 1}}
%!     {{mod(u, 16), jet(16), "BitDepth", 4}, {mod(u', 16), jet(16), "BitDepth", 4}}
%!     {cat(3, u, u', u), {cat(3, u', u, u), "Alpha", u}, cat(3, u, u, u)}
%!     {cat(3, u, u, u), cat(3, u', u', u')}
%!     {u > 99, u' > 99}
%!   };
%!   for i = 1:numel (sets)
%!     f = fullfile (d, sprintf ("set%d.dcx", i));
%!     pcxwrite (f, sets{i});
%!     n = numel (sets{i});
%!     for region = {{}, {"PixelRegion", {[2 5], [1 2 6]}}}
%!       [img, map, alpha] = imread (f, "Frames", "all", region{1}{:});
%!       pages = cell (3, n);
%!       for k = 1:n
%!         [pages{:, k}] = imread (f, "Index", k, region{1}{:});
%!       endfor
%!       if (isequal (pages(2, :), repmat (pages(2, 1), 1, n))
%!           && isequal (cellfun (@class, pages(1, :), "uniformoutput", false), repmat ({class(img)}, 1, n))
%!           && all (cellfun (@(p) size (p, 3), pages(1, :)) == size (img, 3)))
%!         expected = cat (4, pages{1, :});
%!         assert (map, pages{2, 1});
%!       else
%!         expected = zeros (size (img), "uint8");
%!         for k = 1:n
%!           expected(:, :, :, k) = indexed_to_rgb (pages{1, k}, pages{2, k});
%!         endfor
%!       endif
%!       if (! isequal (img, expected))
%!         error ("set %d: the pages read together differ from the pages one at a time", i);
%!       endif
%!       with = ! cellfun (@isempty, pages(3, :));
%!       if (any (with))
%!         pages(3, ! with) = {repmat(uint8 (255), size (img, 1), size (img, 2))};
%!         assert (alpha, cat (4, pages{3, :}));
%!       else
%!         assert (alpha, []);
%!       endif
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## GraphicsMagick's DCX of a grey, a true-colour, a palette and a black and
## white picture of one size: "Frames" gives true colour, each page in the
## colours GraphicsMagick itself decodes; a page of another size is named.
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   rand ("seed", 8);
%!   grey = uint8 (rand (37, 53) * 255);
%!   rgb = uint8 (rand (37, 53, 3) * 255);
%!   idx = uint8 (mod ((1:53) + (1:37)', 7));
%!   map = round (rand (7, 3) * 255) / 255;
%!   srcs = {grey, rgb, {idx, map}, rand(37, 53) > 0.5};
%!   names = cell (1, numel (srcs));
%!   for k = 1:numel (srcs)
%!     names{k} = sprintf ("'%s'", fullfile (d, sprintf ("p%d.png", k)));
%!     src = srcs{k};
%!     if (! iscell (src))
%!       src = {src};
%!     endif
%!     imwrite (src{:}, names{k}(2:end-1));
%!   endfor
%!   f = fullfile (d, "mixed.dcx");
%!   run_command (sprintf ("gm convert %s '%s'", strjoin (names, " "), f));
%!   got = imread (f, "Frames", "all");
%!   assert ({class(got), size(got)}, {"uint8", [37 53 3 numel(srcs)]});
%!   assert (numel (unique ({pcxinfo(f).PaletteKind})) > 1);   # forms that differ
%!   for k = 1:numel (srcs)
%!     if (! isequal (got(:, :, :, k), decode_with (f, "gm", k)))
%!       error ("page %d: colours differ from GraphicsMagick's", k);
%!     endif
%!   endfor
%!   assert (imread (f, "Frames", [2 1]), got(:, :, :, [2 1]));
%!   small = fullfile (d, "small.png");
%!   imwrite (grey(1:20, :), small);
%!   g = fullfile (d, "sizes.dcx");
%!   run_command (sprintf ("gm convert %s %s '%s' '%s'", names{1}, names{2}, small, g));
%!   fail ("imread (g, 'Frames', 'all')",
%!         "all pages must have the same size, but page 3 is 20 x 53 where page 1 is 37 x 53");
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A page's trailing palette is the one where its body ends: dead space or
## a partial page behind the last page (a killed in-place append leaves
## one), or bytes appended to a PCX file, change nothing, for pcxread and
## for imfinfo through the package; and a palette behind a gap of padding
## (the file's last 769 bytes) still reads.
%!test
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   rand ("seed", 11);
%!   idx = uint8 (mod (reshape (0:399, 20, 20), 256));
%!   map = rand (256, 3);
%!   other = fullfile (dir, "other.pcx");
%!   pcxwrite (other, uint8 (magic (16)), flipud (map));   # another page, another palette
%!   tail = read_bytes (other);
%!   cases = {
%!     "pages.dcx", zeros(1, 3000, "uint8")      # dead space
%!     "pages.dcx", tail(1:end-100)              # a partial page, cut in its palette
%!     "pages.dcx", tail                         # a whole page the table does not name
%!     "page.pcx",  tail                         # bytes appended to a PCX file
%!   };
%!   fields = @(info) {info.BitDepth, info.ColorType, info.Colormap};
%!   __telvane_imformats__ ("register");
%!   for i = 1:rows (cases)
%!     f = fullfile (dir, cases{i, 1});
%!     if (strcmp (cases{i, 1}, "pages.dcx"))
%!       pcxwrite (f, {uint8(magic (8)), {idx, map}});
%!       page = 2;
%!     else
%!       pcxwrite (f, idx, map);
%!       page = 1;
%!     endif
%!     [img0, map0] = pcxread (f, page);
%!     info0 = fields (imfinfo (f)(page));
%!     fid = fopen (f, "a");
%!     fwrite (fid, cases{i, 2});
%!     fclose (fid);
%!     [img, got] = pcxread (f, page);
%!     assert (isequal ({img, got}, {img0, map0}), "case %d: another map or image", i);
%!     assert (isequal (fields (imfinfo (f)(page)), info0), "case %d: imfinfo changed", i);
%!   endfor
%!   ## Padding between the body and the palette: the palette is the file's end.
%!   f = fullfile (dir, "gap.pcx");
%!   pcxwrite (f, idx, map);
%!   bytes = read_bytes (f);
%!   fid = fopen (f, "w");
%!   fwrite (fid, [bytes(1:end-769), zeros(1, 40, "uint8"), bytes(end-768:end)]);
%!   fclose (fid);
%!   [img, got] = pcxread (f);
%!   assert ({img, got}, {idx, round(map * 255) / 255}, 1e-12);
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

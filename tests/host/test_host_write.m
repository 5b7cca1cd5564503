## The package's writers beside the host's own PCX writer (imwrite before
## the package is registered) and independent readers run as black boxes:
## the levels that each class becomes, the same file from pcxwrite and
## imwrite, 2-colour maps, and which readers take uncompressed lines.

%!function levels = levels_of (write, read, img)
%!  ## What WRITE (f, img) and READ (f) make of IMG, as uint8 levels.
%!  f = [tempname() ".pcx"];
%!  unwind_protect
%!    write (f, img);
%!    [x, map] = read (f);
%!    levels = indexed_to_rgb (x, map)(:, :, 1);
%!  unwind_protect_cleanup
%!    if (exist (f, "file"))
%!      unlink (f);
%!    endif
%!  end_unwind_protect
%!endfunction

%!function levels = host_levels (img)
%!  ## The host's own imwrite and imread (before the package is registered).
%!  assert (func2str (imformats ("pcx").write), "__imwrite__");
%!  levels = levels_of (@(f, x) imwrite (x, f), @imread, img);
%!endfunction

%!function levels = pcxwrite_levels (img)
%!  levels = levels_of (@pcxwrite, @pcxread, img);
%!endfunction

%!function bytes = written_by (writer, varargin)
%!  f = [tempname() ".pcx"];
%!  unwind_protect
%!    writer (f, varargin{:});
%!    bytes = read_bytes (f);
%!  unwind_protect_cleanup
%!    if (exist (f, "file"))
%!      unlink (f);
%!    endif
%!  end_unwind_protect
%!endfunction

## Every class at the edges where a level turns over: the host's own writer,
## pcxwrite, and the levels pcxquantize and pcxdither work on all agree.
## (A grey image of 200 and more levels keeps the host in its 8-bit form.)
%!test
%! k = 1:255;
%! edge = (257 * k - 0.5) / 65535;               # where round (65535 x) turns over
%! near = [edge - 4 * eps(edge); edge - eps(edge); edge; edge + eps(edge); k / 255; (k - 0.5) / 255];
%! odd = [0.503921568 0.5019608 0.2 0.0019608 0.9980392 0.7 0.49803922 1, ...
%!        -1 -1e-9 1 + 1e-9 2 NaN Inf -Inf 0];
%! floats = reshape ([near(:).', odd, zeros(1, 6)], 16, []);
%! rand ("seed", 3);
%! u32 = uint32 ([65537 * 257 * (0:255) - 32769, 65537 * 257 * (0:255) - 32768, 65537 * (1:254) + 32768]);
%! u32 = reshape ([u32, uint32(rand (1, 1034) * 4294967295)], 40, []);
%! cases = {
%!   "double",  floats
%!   "single",  single(floats)
%!   "uint16",  reshape(uint16(0:65535), 256, 256)
%!   "uint32",  u32
%!   "uint8",   reshape(uint8(0:255), 16, 16)
%! };
%! for i = 1:rows (cases)
%!   [name, img] = cases{i, :};
%!   want = host_levels (img);
%!   assert (class (want), "uint8");
%!   if (! isequal (pcxwrite_levels (img), want))
%!     error ("%s: pcxwrite writes other levels than the host's writer", name);
%!   endif
%!   [x, map] = pcxquantize (img, 256, "nodither");
%!   if (! isequal (uint8 (round (map(double (x) + 1, 1) * 255)), want(:)))
%!     error ("%s: pcxquantize works on other levels", name);
%!   endif
%!   if (! isequal (pcxdither (img, "nodither"), want >= 128))
%!     error ("%s: pcxdither works on other levels", name);
%!   endif
%! endfor
%! ## Logical: black and white, and an H x W x 3 one as its first plane.
%! mono = logical ([1 0 1 1; 0 0 1 0]);
%! planes = cat (3, mono, ! mono, mono);
%! assert (host_levels (planes), uint8 (mono) * 255);
%! assert (pcxwrite_levels (planes), uint8 (mono) * 255);
%! assert (pcxquantize (mono, [0 0 0; 1 1 1], "nodither"), uint8 (mono));
%! ## The classes the host's writer refuses, the package refuses.
%! for c = {"int8", "int16", "int32", "int64", "uint64"}
%!   img = cast (magic (4), c{1});
%!   assert (! isempty (error_of (@() host_levels (img))));
%!   for f = {@() pcxwrite_levels(img), @() pcxquantize(img, 2), @() pcxdither(img)}
%!     assert (! isempty (strfind (error_of (f{1}), ["not " c{1}])));
%!   endfor
%! endfor

## pcxwrite (f, img) and imwrite (img, f) write the same file for every
## class imwrite takes for grey and true colour.
%!test
%! rand ("seed", 9);
%! grey = rand (9, 14);
%! rgb = rand (9, 14, 3);
%! cases = {
%!   {grey}
%!   {single(grey)}
%!   {uint16(grey * 65535)}
%!   {uint32(grey * 4294967295)}
%!   {uint8(grey * 255)}
%!   {rgb}
%!   {single(rgb), "Resolution", 300}
%!   {uint16(rgb * 65535), "Compression", "none"}
%!   {grey > 0.5}
%!   {rgb > 0.5}
%!   {rgb, "BitDepth", 4, "Dither", "none"}
%!   {uint16(rgb * 65535), "BitDepth", 1}
%! };
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   for i = 1:rows (cases)
%!     args = cases{i};
%!     ours = written_by (@(f, varargin) pcxwrite (f, args{1}, varargin{:}), args{2:end});
%!     theirs = written_by (@(f, varargin) imwrite (args{1}, f, varargin{:}), args{2:end});
%!     if (! isequal (ours, theirs))
%!       error ("case %d (%s): pcxwrite and imwrite write different files", i, class (args{1}));
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%! end_unwind_protect

## 2-colour maps: a black and white map (either order, or one row) gives the
## 1-bit form with bit 0 black, any other map the 8-bit form; every reader
## (the host's own, GraphicsMagick, Pillow, netpbm) shows the map's colours.
## "BitDepth", 1 still gives the 1-bit form, whose colours only netpbm
## takes from the header palette.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   idx = uint8 (mod ((1:13) + (1:7)', 3) == 0);
%!   cases = {
%!     "colours",        idx,        [0.2 0.4 0.6; 0.9 0.1 0.3], {},              8
%!     "black, white",   idx,        [0 0 0; 1 1 1],             {},              1
%!     "white, black",   idx,        [1 1 1; 0 0 0],             {},              1
%!     "white alone",    idx * 0,    [1 1 1],                    {},              1
%!     "near white",     idx,        [0 0 0; 0.999 1 1],         {},              1
%!     "grey and white", idx,        [0.5 0.5 0.5; 1 1 1],       {},              8
%!     "double indices", double(idx) + 1, [1 1 1; 0 0 0],        {},              1
%!     "asked 8",        idx,        [1 1 1; 0 0 0],             {"BitDepth", 8}, 8
%!   };
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     for i = 1:rows (cases)
%!       [name, x, map, opts, bits] = cases{i, :};
%!       f = fullfile (d, sprintf ("two%d.pcx", i));
%!       imwrite (x, map, f, opts{:});
%!       b = read_bytes (f);
%!       if (b(4) != bits || b(66) != 1)
%!         error ("%s: %d bits in %d planes, not %d in 1", name, b(4), b(66), bits);
%!       endif
%!     endfor
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%!   for i = 1:rows (cases)
%!     [name, x, map] = cases{i, 1:3};
%!     f = fullfile (d, sprintf ("two%d.pcx", i));
%!     want = indexed_to_rgb (x, map);
%!     for decoder = {"imread", "gm", "pillow", "pcxtoppm"}
%!       if (! isequal (decode_with (f, decoder{1}), want))
%!         error ("%s: %s shows other colours", name, decoder{1});
%!       endif
%!     endfor
%!   endfor
%!   ## A 1-bit file of white then black is what a logical image gives.
%!   pcxwrite (fullfile (d, "mono.pcx"), ! logical (idx));
%!   assert (read_bytes (fullfile (d, "two3.pcx")), read_bytes (fullfile (d, "mono.pcx")));
%!   ## Two colours at 1 bit, as asked: the colours in the header palette.
%!   f = fullfile (d, "asked1.pcx");
%!   pcxwrite (f, idx, [0.2 0.4 0.6; 0.9 0.1 0.3], "BitDepth", 1);
%!   assert (read_bytes (f)(4), uint8 (1));
%!   assert (decode_with (f, "pcxtoppm"), indexed_to_rgb (idx, [0.2 0.4 0.6; 0.9 0.1 0.3]));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Uncompressed lines: the host's own reader and GraphicsMagick read them;
## netpbm refuses them, and Pillow, which decodes them as run-length lines,
## refuses them or shows other pixels where bytes are 192 or more. And
## run-length lines of a picture dithered by error diffusion are larger than
## uncompressed ones.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   u = uint8 (magic (8) * 4);                   # bytes from 192 up in every form
%!   forms = {{u > 100}, {u}, {mod(u, 200), jet(200)}, {cat(3, u, 255 - u, u / 2)}};
%!   for i = 1:numel (forms)
%!     f = fullfile (d, sprintf ("none%d.pcx", i));
%!     pcxwrite (f, forms{i}{:}, "Compression", "none");
%!     want = indexed_to_rgb (forms{i}{:});
%!     assert (decode_with (f, "imread"), want);
%!     assert (decode_with (f, "gm"), want);
%!     assert (! isempty (error_of (@() decode_with (f, "pcxtoppm"))));
%!     msg = error_of (@() assert (decode_with (f, "pillow"), want));
%!     assert (! isempty (msg));
%!   endfor
%!   [x, y] = meshgrid (linspace (0, 1, 813), linspace (0, 1, 300));
%!   label = pcxdither (x);                        # error diffusion of a ramp
%!   pcxwrite (fullfile (d, "rle.pcx"), label);
%!   pcxwrite (fullfile (d, "none.pcx"), label, "Compression", "none");
%!   assert (stat (fullfile (d, "rle.pcx")).size > 1.1 * stat (fullfile (d, "none.pcx")).size);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A file name with a newline or a tab is shown escaped, in a one-line
## message from every function that names the file.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   pcx = fullfile (d, "a\nb.pcx");
%!   dcx = fullfile (d, "c\td.dcx");
%!   pcxwrite (pcx, uint8 (1));
%!   pcxwrite (dcx, {uint8(1)});
%!   missing = fullfile (d, "no\nsuch.pcx");
%!   shown = @(f) strrep (strrep (f, "\n", '\n'), "\t", '\t');
%!   cases = {
%!     @() pcxwrite(fullfile(d, "no\nsuch", "x.pcx"), uint8(1)), "pcxwrite: ", shown(fullfile(d, "no\nsuch", "x.pcx"))
%!     @() pcxwrite(fullfile(d, "no\nsuch", "x.dcx"), {uint8(1)}), "pcxwrite: ", shown(fullfile(d, "no\nsuch", "x.dcx"))
%!     @() pcxread(missing),       "pcxread: ",  shown(missing)
%!     @() pcxread(pcx, 2),        "pcxread: ",  shown(pcx)
%!     @() pcxread(dcx, 2),        "pcxread: ",  shown(dcx)
%!     @() pcxinfo(missing),       "pcxinfo: ",  shown(missing)
%!     @() __telvane_imread__(pcx, "Frames", 2), "imread: ", shown(pcx)
%!     @() __telvane_imfinfo__(missing), "imfinfo: ", shown(missing)
%!   };
%!   for i = 1:rows (cases)
%!     msg = error_of (cases{i, 1});
%!     if (! strncmp (msg, cases{i, 2}, numel (cases{i, 2})) || isempty (strfind (msg, cases{i, 3}))
%!         || any (msg < 32))
%!       error ("case %d: got '%s'", i, msg);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

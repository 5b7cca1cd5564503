## Colour reduction on the write path: true colour written through pcxwrite
## (and imwrite with the package's writer) at BitDepth 8, 4 and 1, decoded by
## the independent decoders that read each form (the host's imread, Pillow,
## netpbm's pcxtoppm, GraphicsMagick) to exactly the pixels that pcxquantize
## and pcxdither give. (The calls, options and refusals are tested in
## pcxquantize.m and pcxdither.m themselves.)

%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   [u, v] = meshgrid (linspace (0, 1, 96), linspace (0, 1, 50));
%!   rgb = uint8 (255 * cat (3, u, v, (1 + sin (9 * u .* v)) / 2));
%!   all4 = {"imread", "pillow", "pcxtoppm", "gm"};
%!   for dither = {"floyd-steinberg", "ordered", "none"}
%!     opts = {"Dither", dither{1}};
%!     [x, map] = pcxquantize (rgb, 256, opts{:});
%!     cases = {
%!       8, indexed_to_rgb(x, map), all4
%!       4, indexed_to_rgb(pcxquantize (rgb, 16, opts{:}), nthargout (2, @pcxquantize, rgb, 16, opts{:})), ...
%!          {"pcxtoppm", "gm", "pillow"}
%!       1, repmat(uint8 (pcxdither (rgb, opts{:})) * 255, [1 1 3]), all4
%!     };
%!     for i = 1:rows (cases)
%!       [bits, want, decoders] = cases{i, :};
%!       f = fullfile (d, sprintf ("q%d.pcx", bits));
%!       pcxwrite (f, rgb, "BitDepth", bits, opts{:});
%!       for j = 1:numel (decoders)
%!         if (! isequal (decode_with (f, decoders{j}), want))
%!           error ("%s, BitDepth %d: %s decodes different pixels", dither{1}, bits, decoders{j});
%!         endif
%!       endfor
%!     endfor
%!   endfor
%!   ## The 1-bit form is black and white, 1 bit in 1 plane.
%!   fid = fopen (fullfile (d, "q1.pcx")); b = fread (fid, 66, "uint8=>uint8")'; fclose (fid);
%!   assert (b([4 66]), uint8 ([1 1]));
%!   ## imwrite through the package's writer: double true colour, reduced alike.
%!   __telvane_imformats__ ("register");
%!   unwind_protect
%!     f = fullfile (d, "imwrite.pcx");
%!     imwrite (double (rgb) / 255, f, "BitDepth", 4, "Dither", "none");
%!     [x, map] = pcxquantize (rgb, 16, "Dither", "none");
%!     assert (decode_with (f, "pcxtoppm"), indexed_to_rgb (x, map));
%!   unwind_protect_cleanup
%!     __telvane_imformats__ ("restore");
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

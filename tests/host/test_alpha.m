## True colour with alpha (four 8-bit planes) through independent programs
## run as black boxes: GraphicsMagick writes and reads it, netpbm's pcxtoppm
## reads its colours, the host's own imwrite (..., "Alpha", A) writes it and
## the host's own imread reads it; and imread and imwrite through the
## package's adapters, side by side with the host's own.

## An image with runs and noise, and an alpha with opaque, clear and partial
## stretches; odd width, so that lines are padded.
%!function [rgb, alpha] = sample (h, w)
%!  rand ("seed", h * w);
%!  rgb = uint8 (rand (h, w, 3) * 255);
%!  rgb(1:3, :, :) = 40;
%!  alpha = uint8 (rand (h, w) * 255);
%!  alpha(:, 1:4) = 255;
%!  alpha(end, :) = 0;
%!endfunction

%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   [rgb, alpha] = sample (19, 37);
%!   ours = fullfile (d, "ours.pcx");
%!   pcxwrite (ours, rgb, "Alpha", alpha);
%!   ## GraphicsMagick reads our file, colours and alpha.
%!   pam = fullfile (d, "gm.pam");
%!   run_command (sprintf ("gm convert '%s' '%s'", ours, pam));
%!   [got, got_alpha] = read_pnm (pam);
%!   assert (got, rgb);
%!   assert (got_alpha, alpha);
%!   ## GraphicsMagick writes the form from RGBA; pcxread reads it back.
%!   src = fullfile (d, "src.pam");
%!   write_pnm (src, rgb, alpha);
%!   theirs = fullfile (d, "gm.pcx");
%!   run_command (sprintf ("gm convert '%s' '%s'", src, theirs));
%!   [img, map, a] = pcxread (theirs);
%!   assert (img, rgb);
%!   assert (isempty (map));
%!   assert (a, alpha);
%!   ## netpbm's pcxtoppm reads our file, but composites it over black as
%!   ## colour x alpha / 256, rounded down, so that even opaque pixels lose a
%!   ## level: checked as such.
%!   ppm = fullfile (d, "netpbm.ppm");
%!   run_command (sprintf ("pcxtoppm '%s' > '%s' 2>/dev/null", ours, ppm));
%!   assert (read_pnm (ppm), uint8 (floor (double (rgb) .* double (alpha) / 256)));
%!   ## The host's own writer: pcxread and the host's own reader agree.
%!   host = fullfile (d, "host.pcx");
%!   imwrite (rgb, host, "Alpha", alpha);
%!   [img, map, a] = pcxread (host);
%!   assert (img, rgb);
%!   assert (a, alpha);
%!   [img, map, a] = imread (ours);
%!   assert (img, rgb);
%!   assert (a, alpha);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## imread and imwrite through the package's adapters give what the host's
## own give, alpha included.
%!test
%! d = tempname ();
%! mkdir (d);
%! registered = false;
%! unwind_protect
%!   [rgb, alpha] = sample (8, 11);
%!   grey = rgb(:, :, 2);
%!   cases = {
%!     "true colour", {rgb},               alpha
%!     "grey",        {grey},              alpha
%!     "double",      {double(rgb) / 255}, double(alpha) / 255
%!   };
%!   host = ours = cell (rows (cases), 1);
%!   for i = 1:rows (cases)
%!     host{i} = fullfile (d, sprintf ("host%d.pcx", i));
%!     imwrite (cases{i, 2}{:}, host{i}, "Alpha", cases{i, 3});
%!   endfor
%!   f_rgb = fullfile (d, "rgb.pcx");
%!   pcxwrite (f_rgb, rgb);
%!   want = cell (rows (cases), 3);
%!   for i = 1:rows (cases)
%!     [want{i, :}] = imread (host{i});
%!   endfor
%!   [~, ~, no_alpha] = imread (f_rgb);
%!   __telvane_imformats__ ("register");
%!   registered = true;
%!   for i = 1:rows (cases)
%!     ours{i} = fullfile (d, sprintf ("ours%d.pcx", i));
%!     imwrite (cases{i, 2}{:}, ours{i}, "Alpha", cases{i, 3});
%!     for f = {host{i}, ours{i}}
%!       got = cell (1, 3);
%!       [got{:}] = imread (f{1});
%!       if (! isequal (got, want(i, :)))
%!         error ("%s, %s: imread differs from the host's own", cases{i, 1}, f{1});
%!       endif
%!     endfor
%!   endfor
%!   [~, ~, a] = imread (f_rgb);
%!   assert (a, no_alpha);
%! unwind_protect_cleanup
%!   if (registered)
%!     __telvane_imformats__ ("restore");
%!   endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## The writing module's own checks of Alpha, before any file is touched (an
## alpha of the wrong size would be read past its end).
%!error <Alpha must be H x W uint8> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (ones (2, 3, 3)), "Form", "rgba"))
%!error <Alpha must be H x W uint8> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (ones (2, 3, 3)), "Form", "rgba", "Alpha", uint8 (ones (3, 2))))
%!error <Alpha must be H x W uint8> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (ones (2, 3, 3)), "Form", "rgba", "Alpha", ones (2, 3)))
%!error <"rgba" form only> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (ones (2, 3)), "Form", "grey", "Alpha", uint8 (ones (2, 3))))

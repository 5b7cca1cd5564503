## -*- texinfo -*-
## @deftypefn  {} {@var{bw} =} pcxdither (@var{img})
## @deftypefnx {} {@var{bw} =} pcxdither (@var{img}, "Dither", @var{method})
## @deftypefnx {} {@var{bw} =} pcxdither (@var{img}, "dither")
## @deftypefnx {} {@var{bw} =} pcxdither (@var{img}, "nodither")
## Reduce @var{img} to black and white, a logical image for a 1-bit PCX file
## (@code{false} black, @code{true} white), as label printers and fax take.
##
## @var{img} is an H x W grey or H x W x 3 true-colour image of class uint8,
## uint16, uint32, single or double (values in 0 to 1) or logical, taken as
## the uint8 levels that @code{imwrite} writes of it (see @code{pcxwrite}).  Colour is reduced
## to its luminance, (299 R + 587 G + 114 B) / 1000.  @qcode{"Dither"} is
## @qcode{"floyd-steinberg"} (the default; serpentine error diffusion down
## the columns, which keeps the grey tones), @qcode{"ordered"} (an 8 x 8
## Bayer matrix) or @qcode{"threshold"} (white from half the range up; also
## called @qcode{"none"}).  As the last argument, the word
## @qcode{"dither"} is @qcode{"floyd-steinberg"} and @qcode{"nodither"} is
## @qcode{"threshold"}.
##
## Example:
##
## @example
## @group
## [x, y] = meshgrid (linspace (0, 1, 400), linspace (0, 1, 160));
## pcxwrite ("label.pcx", pcxdither (x .* y), "Resolution", 203);
## @end group
## @end example
## @seealso{pcxquantize, pcxwrite}
## @end deftypefn

function bw = pcxdither (img, varargin)

  if (nargin < 1)
    print_usage ();
  endif
  img = image_uint8 ("pcxdither", img);
  dither = dither_option ("pcxdither", varargin, {"floyd-steinberg", "ordered", "threshold"});
  bw = call_module ("pcxdither", "", "__telvane_quantize__", "mono", img,
                    struct ("Dither", dither));

endfunction

## Threshold at half the range; dithering keeps the grey tone.
%!test
%! ramp = uint8 (0:255);
%! assert (pcxdither (ramp, "Dither", "threshold"), ramp >= 128);
%! assert (pcxdither (ramp, "Dither", "none"), ramp >= 128);
%! assert (pcxdither (ramp, "nodither"), ramp >= 128);
%! assert (pcxdither (double (ramp) / 255, "Dither", "threshold"), ramp >= 128);
%! grey = uint8 (kron ([64 128 192], ones (64)));
%! for method = {"floyd-steinberg", "ordered"}
%!   bw = pcxdither (grey, "Dither", method{1});
%!   if (strcmp (method{1}, "floyd-steinberg"))
%!     assert (pcxdither (grey, "Dither", "none", "dither"), bw);
%!   endif
%!   assert (class (bw), "logical");
%!   assert (size (bw), size (grey));
%!   for level = [64 128 192]
%!     assert (mean (bw(grey == level)), level / 255, 0.02);
%!   endfor
%! endfor
%! ## Colour by luminance: pure green (587) is light, pure blue (114) dark.
%! rgb = uint8 (cat (3, [0 0], [255 0], [0 255]));
%! assert (pcxdither (rgb, "Dither", "threshold"), [true false]);
%! assert (pcxdither (true (2)), true (2));

%!error <Invalid call> pcxdither ()
%!error <Dither must be> pcxdither (uint8 (1), "Dither", "random")
%!error <unknown option> pcxdither (uint8 (1), "Levels", 2)
%!error <not int8> pcxdither (int8 (1))
%!error <H x W or H x W x 3> pcxdither (uint8 (ones (2, 2, 4)))
%!error <pcxdither: IMG must be a full matrix, not sparse> pcxdither (sparse (magic (4)))
%!error <pcxdither: IMG must be a non-empty> pcxdither ({})

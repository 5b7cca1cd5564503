## -*- texinfo -*-
## @deftypefn  {} {[@var{x}, @var{map}] =} pcxquantize (@var{img}, @var{n})
## @deftypefnx {} {@var{x} =} pcxquantize (@var{img}, @var{map})
## @deftypefnx {} {@dots{} =} pcxquantize (@dots{}, "Dither", @var{method})
## @deftypefnx {} {@dots{} =} pcxquantize (@dots{}, "dither")
## @deftypefnx {} {@dots{} =} pcxquantize (@dots{}, "nodither")
## Reduce the colours of @var{img} to an indexed image for @code{pcxwrite}.
##
## @var{img} is an H x W grey or H x W x 3 true-colour image of class uint8,
## uint16, uint32, single or double (values in 0 to 1) or logical, taken as
## the uint8 levels that @code{imwrite} writes of it (see @code{pcxwrite}).  With a number
## @var{n} from 2 to 256, a palette of at most @var{n} colours is chosen
## for the image and returned as the N x 3 colour map @var{map} (values in
## 0 to 1, darkest colour first); an image of at most @var{n} colours gets
## exactly its own colours.  With an N x 3 colour map @var{map} of 1 to 256
## rows, the image is mapped to that map.  @var{x} is H x W uint8 indices
## from 0, as the host's indexed images with up to 256 colours are.
##
## The palette comes from splitting the image's colours where that removes
## the most squared error, refined by a few passes of k-means, each pixel
## then mapped to the exactly nearest colour (with error diffusion, the
## colour nearest to the centre of the cell, 2 levels wide per channel, of
## the diffused colour; the error passed on makes up the rest).  Colours
## are compared in weighted RGB, 2 dR^2 + 3 dG^2 + 2 dB^2.  The same image
## gives the same result on every platform.
##
## @qcode{"Dither"} is one of:
## @table @asis
## @item @qcode{"floyd-steinberg"} (the default)
## Error diffusion, serpentine, down the columns.  Where the map's colours
## lie close (a typical distance between neighbours of up to 64 levels), a
## pixel passes on 29/32 of its error, so smooth areas stay smooth; a map
## of few colours far apart passes on the whole error, so flat areas keep
## their tone.
## @item @qcode{"ordered"}
## An 8 x 8 Bayer matrix, with a spread from the distance between the map's
## colours.
## @item @qcode{"none"}
## The nearest colour.
## @end table
## As the last argument, the word @qcode{"dither"} is
## @qcode{"floyd-steinberg"} and @qcode{"nodither"} is @qcode{"none"}.
##
## Example:
##
## @example
## @group
## [x, y] = meshgrid (linspace (0, 1, 320), linspace (0, 1, 200));
## rgb = cat (3, x, y, 1 - x);
## [idx, map] = pcxquantize (rgb, 16);
## pcxwrite ("smooth16.pcx", idx, map, "BitDepth", 4);
## @end group
## @end example
## @seealso{pcxdither, pcxwrite}
## @end deftypefn

function [x, map] = pcxquantize (img, n_or_map, varargin)

  if (nargin < 2 || (nargout > 1 && ! isscalar (n_or_map)))
    print_usage ();
  endif
  img = image_uint8 ("pcxquantize", img);
  dither = dither_option ("pcxquantize", varargin, {"floyd-steinberg", "ordered", "none"});

  if (isscalar (n_or_map))
    n = n_or_map;
    if (! isnumeric (n) || ! isreal (n) || ! (n >= 2 && n <= 256) || n != fix (n))
      error ("pcxquantize: N must be a whole number from 2 to 256");
    endif
    [x, map8] = call_module ("pcxquantize", "", "__telvane_quantize__", "choose", img,
                             struct ("Colours", double (n), "Dither", dither));
    map = double (map8) / 255;
  else
    map8 = check_map ("pcxquantize", n_or_map, 256);
    x = call_module ("pcxquantize", "", "__telvane_quantize__", "map", img,
                     struct ("Map", map8, "Dither", dither));
  endif

endfunction

## A few colours come back exactly, in every class the function takes.
%!test
%! rgb = uint8 (cat (3, [0 255; 255 0], [0 0; 128 0], [0 255; 0 0]));
%! [x, map] = pcxquantize (rgb, 4, "Dither", "none");
%! assert (class (x), "uint8");
%! assert (size (map), [3 3]);
%! back = reshape (uint8 (round (map(double (x) + 1, :) * 255)), size (rgb));
%! assert (back, rgb);
%! for img = {double(rgb) / 255, single(rgb) / 255, uint16(rgb) * 257}
%!   [x2, map2] = pcxquantize (img{1}, 256);
%!   assert (x2, x);
%!   assert (map2, map);
%! endfor
%! [x, map] = pcxquantize (logical ([1 0; 0 1]), 2);
%! assert (map, [0 0 0; 1 1 1]);
%! assert (x, uint8 ([1 0; 0 1]));

## A photograph-like image: at most N colours, the map in [0, 1], the same
## result from the map it gave, and dithering keeps the mean colour.
%!test
%! [u, v] = meshgrid (linspace (0, 1, 90), linspace (0, 1, 60));
%! rgb = cat (3, u, v, (u + v) / 2 .* (1 + sin (8 * u)) / 2);
%! for n = [2 16 256]
%!   [x, map] = pcxquantize (rgb, n, "Dither", "none");
%!   assert (rows (map) <= n && all (map(:) >= 0 & map(:) <= 1));
%!   assert (max (x(:)) < rows (map));
%!   assert (pcxquantize (rgb, map, "Dither", "none"), x);
%! endfor
%! [x, map] = pcxquantize (rgb, 16);
%! mean_rgb = mean (reshape (map(double (x) + 1, :), [], 3));
%! assert (mean_rgb, squeeze (mean (mean (rgb)))', 0.01);
%! assert (pcxquantize (rgb, map), x);
%! x = pcxquantize (rgb, map, "dither", "ORDERED");
%! assert (size (x), size (u));
%! ## The last word "dither" or "nodither", after any pairs.
%! nearest = pcxquantize (rgb, map, "Dither", "none");
%! assert (pcxquantize (rgb, map, "nodither"), nearest);
%! assert (pcxquantize (rgb, map, "Dither", "ordered", "NoDither"), nearest);
%! assert (pcxquantize (rgb, map, "Dither", "none", "dither"), pcxquantize (rgb, map));
%! [x, map2] = pcxquantize (rgb, 16, "nodither");
%! assert (x, pcxquantize (rgb, map2, "Dither", "none"));

%!error <Invalid call> pcxquantize (1)
%!error <Invalid call> [x, map] = pcxquantize (uint8 (1), gray (2))
%!error <N must be a whole number from 2 to 256> pcxquantize (uint8 (1), 1)
%!error <N must be a whole number from 2 to 256> pcxquantize (uint8 (1), 257)
%!error <N must be a whole number from 2 to 256> pcxquantize (uint8 (1), 2.5)
%!error <N must be a whole number from 2 to 256> pcxquantize (uint8 (1), NaN)
%!error <N x 3 colour map> pcxquantize (uint8 (1), gray (3)(:, 1:2))
%!error <N x 3 colour map> pcxquantize (uint8 (1), gray (257))
%!error <N x 3 colour map> pcxquantize (uint8 (1), zeros (0, 3))
%!error <between 0 and 1> pcxquantize (uint8 (1), [0 0 1.5; 0 0 0])
%!error <between 0 and 1> pcxquantize (uint8 (1), [0 NaN 1; 0 0 0])
%!error <uint8, uint16, uint32, single or double, not int16> pcxquantize (int16 (1), 2)
%!error <H x W or H x W x 3> pcxquantize (zeros (2, 2, 2), 2)
%!error <H x W or H x W x 3> pcxquantize (zeros (0, 3), 2)
%!error <H x W or H x W x 3> pcxquantize ({1}, 2)
%!error <must be real> pcxquantize (complex (1, 1), 2)
%!error <Dither must be> pcxquantize (uint8 (1), 2, "Dither", "random")
%!error <unknown option> pcxquantize (uint8 (1), 2, "Colors", 2)
%!error <pairs> pcxquantize (uint8 (1), 2, "Dither", "none", "ordered")
%!error <pairs> pcxquantize (uint8 (1), 2, "nodither", "Dither", "none")
%!error <pcxquantize: IMG must be a full matrix, not sparse> pcxquantize (sparse (magic (4)), 4)
%!error <pcxquantize: MAP must be a full matrix, not sparse> pcxquantize (uint8 (magic (4)), sparse (gray (4)))
%!error <pcxquantize: IMG must be a non-empty> pcxquantize ([], 4)

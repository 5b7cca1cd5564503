## -*- texinfo -*-
## @deftypefn {} {@var{img8} =} image_uint8 (@var{who}, @var{img}, @var{what})
## The grey or true-colour image @var{img} (H x W or H x W x 3, of any class
## that @code{imwrite} writes to PCX) as the uint8 levels that the host's
## own PCX writer writes for it.  That writer goes through 16-bit levels:
## each value @var{v} is scaled to 0 to 65535 and rounded, and the 8-bit
## level is that divided by 257 and rounded down.  So uint8 stays as it is,
## uint16 becomes @code{floor (@var{v} / 257)}, uint32 (scaled by 65535 /
## 4294967295, that is divided by 65537) @code{floor (round (@var{v} /
## 65537) / 257)}, and single and double (clamped to [0, 1], NaN as 0)
## @code{floor (round (65535 * @var{v}) / 257)}; logical becomes 0 and 255.
## Other classes, complex and sparse values and other shapes are refused in one line
## that names @var{who} and @var{what} (default @qcode{"IMG"}).
## @end deftypefn

function img = image_uint8 (who, img, what = "IMG")
  if (! (isnumeric (img) || islogical (img)) || isempty (img) || ndims (img) > 3
      || ! any (size (img, 3) == [1 3]))
    error ("%s: %s must be a non-empty H x W or H x W x 3 image", who, what);
  endif
  if (! isreal (img))
    error ("%s: %s must be real", who, what);
  elseif (issparse (img))
    error ("%s: %s must be a full matrix, not sparse; give full (%s)", who, what, what);
  endif
  switch (class (img))
    case "uint8"
    case "uint16"
      img = uint8 (floor (double (img) / 257));
    case "uint32"
      img = uint8 (floor (round (double (img) / 65537) / 257));
    case {"single", "double"}
      img = double (img);
      img(isnan (img)) = 0;
      img = uint8 (floor (round (min (max (img, 0), 1) * 65535) / 257));
    case "logical"
      img = uint8 (img) * 255;
    otherwise
      error ("%s: %s must be logical, uint8, uint16, uint32, single or double, not %s",
             who, what, class (img));
  endswitch
endfunction

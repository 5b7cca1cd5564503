## -*- texinfo -*-
## @deftypefn {} {@var{img8} =} __telvane_uint8__ (@var{img}, @var{who})
## The image @var{img} (H x W or H x W x 3; uint8, uint16, single, double or
## logical) as uint8 levels, for @code{pcxquantize} and @code{pcxdither};
## @var{who} names the caller in the error.  uint16 is divided by 257; single
## and double in [0, 1] become @code{round (255 * x)}, clamped, NaN as 0;
## logical becomes 0 and 255.
## @seealso{pcxquantize, pcxdither}
## @end deftypefn

function img = __telvane_uint8__ (img, who)
  if (! (isnumeric (img) || islogical (img)) || isempty (img) || ndims (img) > 3
      || ! any (size (img, 3) == [1 3]))
    error ("%s: IMG must be a non-empty H x W or H x W x 3 image", who);
  endif
  if (! isreal (img))
    error ("%s: IMG must be real", who);
  endif
  switch (class (img))
    case "uint8"
    case "uint16"
      img = uint8 (round (double (img) / 257));
    case {"single", "double"}
      img = 255 * img;
      img(isnan (img)) = 0;
      img = uint8 (img);                 # rounds and clamps to 0 to 255
    case "logical"
      img = uint8 (img) * 255;
    otherwise
      error ("%s: IMG must be uint8, uint16, single, double or logical, not %s",
             who, class (img));
  endswitch
endfunction

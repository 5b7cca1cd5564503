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

%!test
%! cases = {
%!   uint8([0 7 255]),        uint8([0 7 255])
%!   uint16([0 257 65535]),   uint8([0 1 255])
%!   [0 0.5 1 2 -1 NaN],      uint8([0 128 255 255 0 0])
%!   single([0.2 1]),         uint8([51 255])
%!   logical([0 1]),          uint8([0 255])
%! };
%! for i = 1:rows (cases)
%!   assert (__telvane_uint8__ (cases{i, 1}, "f"), cases{i, 2});
%! endfor
%!error <f: IMG must be a non-empty> __telvane_uint8__ (uint8 ([]), "f")
%!error <f: IMG must be a non-empty> __telvane_uint8__ (ones (2, 2, 2), "f")
%!error <f: IMG must be real> __telvane_uint8__ (complex (1, 1), "f")
%!error <f: IMG must be uint8, uint16, single, double or logical, not int8> __telvane_uint8__ (int8 (1), "f")

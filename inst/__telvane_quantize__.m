## -*- texinfo -*-
## @deftypefn  {} {[@var{x}, @var{map}] =} __telvane_quantize__ ("choose", @var{img}, @var{options})
## @deftypefnx {} {@var{x} =} __telvane_quantize__ ("map", @var{img}, @var{options})
## @deftypefnx {} {@var{bw} =} __telvane_quantize__ ("mono", @var{img}, @var{options})
## The compiled half of @code{pcxquantize} and @code{pcxdither}, which check
## their arguments; call those instead.  The struct @var{options} holds
## @code{Colours} (for @qcode{"choose"}, 2 to 256), @code{Map} (for
## @qcode{"map"}, N x 3 uint8) and @code{Dither}
## (@qcode{"floyd-steinberg"}, the default, @qcode{"ordered"} or
## @qcode{"none"}).  @var{map} comes back as N x 3 uint8, the bytes of a
## file's palette.  The compiled module
## @file{__telvane_quantize__.mex} sits beside this file and takes
## precedence over it.
## @seealso{pcxquantize, pcxdither}
## @end deftypefn

function varargout = __telvane_quantize__ (varargin)
  error ("telvane:module-missing", ["the compiled module __telvane_quantize__.mex is not built or ", ...
          "not on the load path ahead of __telvane_quantize__.m; build it (cmake -S . ", ...
          "-B build && cmake --build build, then addpath build) or install the ", ...
          "package (pkg install telvane-VERSION.tar.gz, then pkg load telvane)"]);
endfunction

## The compiled module is what runs (it takes precedence over this file).
%!test
%! assert (exist ("__telvane_quantize__"), 3);
%! [x, map] = __telvane_quantize__ ("choose", uint8 (cat (3, [0 255], [0 255], [0 255])),
%!                                  struct ("Colours", 2, "Dither", "none"));
%! assert ({x, map}, {uint8([0 1]), uint8([0 0 0; 255 255 255])});
%!error <Expected "choose", "map" or "mono" first> __telvane_quantize__ ()
%!error <Colours must be a whole number from 2 to 256> __telvane_quantize__ ("choose", uint8 (1), struct ("Colours", 1))
%!error <Map must be an N x 3 uint8 array> __telvane_quantize__ ("map", uint8 (1), struct ("Map", zeros (0, 3, "uint8")))
%!error <Dither must be> __telvane_quantize__ ("mono", uint8 (1), struct ("Dither", "random"))

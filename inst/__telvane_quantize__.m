## -*- texinfo -*-
## @deftypefn  {} {[@var{x}, @var{map}] =} __telvane_quantize__ ("choose", @var{img}, @var{n}, @var{dither})
## @deftypefnx {} {@var{x} =} __telvane_quantize__ ("map", @var{img}, @var{map8}, @var{dither})
## @deftypefnx {} {@var{bw} =} __telvane_quantize__ ("mono", @var{img}, @var{dither})
## The compiled half of @code{pcxquantize} and @code{pcxdither}, which check
## their arguments; call those instead.  The compiled module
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
%! [x, map] = __telvane_quantize__ ("choose", uint8 (cat (3, [0 255], [0 255], [0 255])), 2, "none");
%! assert ({x, map}, {uint8([0 1]), [0 0 0; 1 1 1]});
%!error <Expected "choose", "map" or "mono" first> __telvane_quantize__ ()
%!error <N must be a whole number from 2 to 256> __telvane_quantize__ ("choose", uint8 (1), 1, "none")
%!error <MAP must be an N x 3 uint8 array> __telvane_quantize__ ("map", uint8 (1), zeros (0, 3, "uint8"), "none")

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

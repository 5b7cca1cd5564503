## -*- texinfo -*-
## @deftypefn  {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_pcxread__ (@var{filename})
## @deftypefnx {} {@var{info} =} __telvane_pcxread__ (@var{filename}, "info")
## The compiled half of @code{pcxread}, which checks its argument; call
## @code{pcxread} instead.  @var{alpha} is the H x W uint8 alpha plane of a
## file with four 8-bit planes, and empty otherwise.  With @qcode{"info"} it reads only the header and
## the file's last 769 bytes and returns a struct of numbers with the fields
## @code{Width}, @code{Height}, @code{BitsPerPixel}, @code{Planes},
## @code{BytesPerLine}, @code{Version}, @code{Encoding}, @code{PaletteInfo},
## @code{XResolution}, @code{YResolution}, @code{Colors}, @code{Channels} and
## @code{FileSize}, in that order (@code{Channels} is 4 with alpha).  The compiled module
## @file{__telvane_pcxread__.mex} sits beside this file and takes
## precedence over it.
## @seealso{pcxread}
## @end deftypefn

function varargout = __telvane_pcxread__ (varargin)
  error ("telvane:module-missing", ["the compiled module __telvane_pcxread__.mex is not built or ", ...
          "not on the load path ahead of __telvane_pcxread__.m; build it (cmake -S . ", ...
          "-B build && cmake --build build, then addpath build) or install the ", ...
          "package (pkg install telvane-VERSION.tar.gz, then pkg load telvane)"]);
endfunction

## The compiled module is what runs (it takes precedence over this file).
%!test
%! assert (exist ("__telvane_pcxread__"), 3);
%!error <The second argument must be "info"> __telvane_pcxread__ (tempname (), "all")
%!error <FILENAME must be a string> __telvane_pcxread__ (1)

## -*- texinfo -*-
## @deftypefn  {} {[@var{img}, @var{map}] =} __telvane_pcxread__ (@var{filename})
## @deftypefnx {} {[@var{img}, @var{map}] =} __telvane_pcxread__ (@var{filename}, @var{page})
## @deftypefnx {} {@var{info} =} __telvane_pcxread__ (@var{filename}, "info")
## @deftypefnx {} {@var{n} =} __telvane_pcxread__ (@var{filename}, "pages")
## The compiled half of @code{pcxread}, which checks its arguments; call
## @code{pcxread} instead.  @var{page} (from 1, the default) picks a page of
## a DCX file; a PCX file is one page.  With @qcode{"info"} it reads only the
## page table, each page's header and each page's last 769 bytes and returns
## a 1 x N struct array, one element per page, of numbers with the fields
## @code{Width}, @code{Height}, @code{BitsPerPixel}, @code{Planes},
## @code{BytesPerLine}, @code{Version}, @code{Encoding}, @code{PaletteInfo},
## @code{XResolution}, @code{YResolution}, @code{Colors}, @code{Channels},
## @code{FileSize} (of the whole file) and @code{Offset} (where the page
## starts: 0 in a PCX file), in that order.  With @qcode{"pages"} it returns
## the number of pages, from the table alone.  The compiled module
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

## -*- texinfo -*-
## @deftypefn  {} {} __telvane_pcxwrite__ (@var{filename}, @var{img}, @var{form}, @var{map}, @var{resolution})
## @deftypefnx {} {} __telvane_pcxwrite__ (@var{filename}, @var{img}, "rgba", @var{map}, @var{resolution}, @var{alpha})
## @deftypefnx {} {} __telvane_pcxwrite__ (@var{filename}, @var{img}, @var{form}, @var{map}, @var{resolution}, @var{alpha}, @var{encoding})
## @deftypefnx {} {} __telvane_pcxwrite__ (@var{filename}, @var{pages}, @var{mode})
## @deftypefnx {} {@var{limits} =} __telvane_pcxwrite__ ("limits")
## The compiled half of @code{pcxwrite}, which checks its arguments; call
## @code{pcxwrite} instead.  The @qcode{"rgba"} form takes the H x W uint8
## @var{alpha} beside the H x W x 3 @var{img} and writes four 8-bit planes;
## the other forms take an empty @var{alpha}.  @var{encoding} is
## @qcode{"rle"} (the default: run-length lines) or @qcode{"none"} (each
## line as its bytes are).  With a cell array @var{pages}, N x 4 to N x 6, a
## row @{@var{img}, @var{form}, @var{map}, @var{resolution}[, @var{alpha}[,
## @var{encoding}]]@} for each page, it writes a DCX file: @var{mode} @qcode{"new"} replaces @var{filename},
## @qcode{"append"} keeps the pages of the DCX file @var{filename} (if it
## exists) and adds these.  With @qcode{"limits"} it returns the format's
## limits as the core defines them, the one place the host code takes them
## from: a struct with fields @code{MaxHeight}, @code{MaxWidth},
## @code{MaxBytesPerLine}, @code{MinResolution}, @code{MaxResolution} and
## @code{MaxPages} (of a DCX file).  The compiled module
## @file{__telvane_pcxwrite__.mex} sits beside this file and takes
## precedence over it.
## @seealso{pcxwrite}
## @end deftypefn

function varargout = __telvane_pcxwrite__ (varargin)
  error ("telvane:module-missing", ["the compiled module __telvane_pcxwrite__.mex is not built or ", ...
          "not on the load path ahead of __telvane_pcxwrite__.m; build it (cmake -S . ", ...
          "-B build && cmake --build build, then addpath build) or install the ", ...
          "package (pkg install telvane-VERSION.tar.gz, then pkg load telvane)"]);
endfunction

## The compiled module is what runs (it takes precedence over this file).
%!test
%! assert (exist ("__telvane_pcxwrite__"), 3);
%!error <Expected FILENAME, IMG, FORM, MAP, RESOLUTION, ALPHA and ENCODING> __telvane_pcxwrite__ ()
%!error <ENCODING must be "rle" or "none"> __telvane_pcxwrite__ (tempname (), uint8 (1), "grey", [], [72 72], [], "lzw")
%!error <page 2: ENCODING must be> __telvane_pcxwrite__ ([tempname() ".dcx"], {uint8(1), "grey", [], [72 72], [], "rle"; uint8(1), "grey", [], [72 72], [], 1}, "new")
%!error <N x 4 to N x 6> __telvane_pcxwrite__ ([tempname() ".dcx"], cell (1, 7), "new")

## -*- texinfo -*-
## @deftypefn  {} {} __telvane_pcxwrite__ (@var{filename}, @var{pages})
## @deftypefnx {} {} __telvane_pcxwrite__ (@var{filename}, @var{pages}, @var{options})
## @deftypefnx {} {@var{locked} =} __telvane_pcxwrite__ (@dots{})
## @deftypefnx {} {@var{limits} =} __telvane_pcxwrite__ ("limits")
## The compiled half of @code{pcxwrite}, which checks its arguments; call
## @code{pcxwrite} instead.  @var{pages} is a struct array, one element an
## image, with the fields @code{Image} (H x W, or H x W x 3 uint8),
## @code{Form} (@qcode{"grey"}, @qcode{"indexed8"}, @qcode{"truecolour"},
## @qcode{"rgba"}, @qcode{"mono"}, @qcode{"indexed1"} or
## @qcode{"indexed4"}), @code{Map} (N x 3 uint8), @code{Resolution}
## ([@var{xdpi} @var{ydpi}], default 72), @code{Alpha} (H x W uint8, for
## @qcode{"rgba"} only), and a field for each of @code{pcxwrite}'s page
## options, such as @code{Compression} (@qcode{"rle"}, the default, or
## @qcode{"none"}) and @code{Padding} (@qcode{"even"}, the default, or
## @qcode{"none"}), as @code{pcxwrite} hands them over; a field missing or
## empty takes its default.  The
## struct @var{options} holds the file's: @code{Format} @qcode{"pcx"} (the
## default: one image) or @qcode{"dcx"} (a page for each element of
## @var{pages}), and @code{WriteMode} @qcode{"overwrite"} (the default) or,
## for DCX, @qcode{"append"}: the pages of the DCX file @var{filename} (if
## it exists) kept and these added.  Another process's lock on the file is
## waited for a short step; with an output @var{locked}, a lock still held
## then gives 1 (and nothing is written) instead of an error, and a write
## gives 0.  With @qcode{"limits"} it returns the
## format's limits as the core defines them, the one place the host code
## takes them from: a struct with fields @code{MaxHeight}, @code{MaxWidth},
## @code{MaxBytesPerLine}, @code{MinResolution}, @code{MaxResolution},
## @code{MaxPages} (of a DCX file), and @code{PageOptions}, a struct whose
## fields are the page options, each empty.  The compiled module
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
%!error <Expected FILENAME, PAGES and OPTIONS> __telvane_pcxwrite__ ()
%!error <Compression must be "rle" or "none"> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (1), "Form", "grey", "Compression", "lzw"))
%!error <page 2: Compression must be> __telvane_pcxwrite__ ([tempname() ".dcx"], struct ("Image", {uint8(1), uint8(1)}, "Form", "grey", "Compression", {"rle", 1}), struct ("Format", "dcx"))
%!error <Padding must be "even" or "none"> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (1), "Form", "grey", "Padding", "odd"))
%!error <PAGES must be a struct array> __telvane_pcxwrite__ ([tempname() ".dcx"], cell (1, 7), struct ("Format", "dcx"))
%!error <PAGES must have one element> __telvane_pcxwrite__ (tempname (), struct ("Image", {uint8(1), uint8(1)}, "Form", "grey"))
%!error <"append" is for the DCX format> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (1), "Form", "grey"), struct ("WriteMode", "append"))
%!error <Format must be "pcx" or "dcx"> __telvane_pcxwrite__ (tempname (), struct ("Image", uint8 (1), "Form", "grey"), struct ("Format", "tiff"))

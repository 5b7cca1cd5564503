## -*- texinfo -*-
## @deftypefn  {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_pcxread__ (@var{filename})
## @deftypefnx {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_pcxread__ (@var{filename}, "image", @var{options})
## @deftypefnx {} {@var{info} =} __telvane_pcxread__ (@var{filename}, "info")
## @deftypefnx {} {@var{info} =} __telvane_pcxread__ (@var{filename}, "info", @var{options})
## @deftypefnx {} {@var{n} =} __telvane_pcxread__ (@var{filename}, "pages")
## @deftypefnx {} {[@var{count}, @var{info}, @var{img}, @var{map}, @var{alpha}] =} __telvane_pcxread__ (@var{filename}, "images", @var{options})
## @deftypefnx {} {[@var{img}, @var{map}, @var{alpha}, @var{size}] =} __telvane_pcxread__ (@var{filename}, "image", @var{options}, @var{into})
## @deftypefnx {} {@var{kind} =} __telvane_pcxread__ (@var{filename}, "kind")
## The compiled half of @code{pcxread}, which checks its arguments; call
## @code{pcxread} instead.  The struct @var{options} holds, for
## @qcode{"image"}, @code{Page} (from 1, the default), which picks a page
## of a DCX file (a PCX file is one page), and @code{HostClasses} (true
## for the classes of the host's own reader); for @qcode{"info"},
## @code{Pages}, the page numbers (default every page), and
## @code{HostClasses} (true to add what @qcode{"image"} would give with
## it); a field missing or empty takes its default.  @var{alpha} is the H x W uint8 alpha
## plane of a page with four 8-bit planes, and empty otherwise.  With
## @qcode{"info"} it reads only the page table, each page's header and each
## page's last 769 bytes and returns a 1 x N struct array, one element per
## page, of numbers with the fields @code{Width}, @code{Height},
## @code{BitsPerPixel}, @code{Planes}, @code{BytesPerLine}, @code{Version},
## @code{Encoding}, @code{PaletteInfo}, @code{XResolution},
## @code{YResolution}, @code{Colors}, @code{Channels} (4 with alpha),
## @code{FileSize} (of the whole file) and @code{Offset} (where the page
## starts: 0 in a PCX file), in that order.  With @code{HostClasses} each
## element also holds what @qcode{"image"} would give for the page, found
## from the page's bytes one row at a time without making the image:
## @code{BitDepth} (1 for a logical image, else 8), @code{ColorType} and
## @code{Colormap}.  With @qcode{"pages"} it returns
## the number of pages, from the table alone.  With @qcode{"images"},
## @code{imread}'s read of the pages @code{Pages} (default every page) from
## one open of the file, in the classes of the host's own reader: the
## file's page count, the pages' @var{info} (empty when one is past the
## last) and, once every page is checked, the pages stacked along the fourth
## dimension with the first page's @var{map}, and @var{alpha} H x W x 1 x N
## (255 for a page without one), or all three empty when the pages differ
## in size or form.  Asked for four outputs, an image call of a page that
## reads as logical checks it and gives only its @var{size}, [H W]; called
## again with @var{into}, @code{false (H, W)} made just before the call and
## shared with no other variable, it decodes the page into @var{into} in
## place (see @code{read_page_image}); an @var{into} that does not fit the
## page is left alone.  With @qcode{"kind"} it returns @qcode{"pcx"},
## @qcode{"dcx"} or @qcode{"other"} from the first bytes, or @qcode{""} for
## a name that cannot be read as a regular file, looked at on the descriptor
## it opened without waiting.  The compiled module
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
%!error <The second argument must be "image", "images", "info", "pages" or "kind"> __telvane_pcxread__ (tempname (), "all")
%!error <Page must be a whole number from 1 to 1023> __telvane_pcxread__ (tempname (), "image", struct ("Page", 1024))
%!error <Pages must be page numbers from 1 to 1023> __telvane_pcxread__ (tempname (), "info", struct ("Pages", [1 0]))
%!error <HostClasses must be true or false> __telvane_pcxread__ (tempname (), "image", struct ("HostClasses", 1))
%!error <HostClasses must be true or false> __telvane_pcxread__ (tempname (), "info", struct ("HostClasses", "yes"))
%!error <OPTIONS must be a struct> __telvane_pcxread__ (tempname (), "image", 2)
%!error <FILENAME must be a string> __telvane_pcxread__ (1)
%!error <INTO must be a logical array> __telvane_pcxread__ (tempname (), "image", struct (), 1)
%!error <INTO is for "image" alone> __telvane_pcxread__ (tempname (), "info", struct (), false)

## A logical page: its size first, then decoded into the array given; one
## that does not fit (the file changed between the calls) is left alone.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   bw = logical ([1 0 1; 0 0 1]);
%!   pcxwrite (f, bw);
%!   [img, ~, ~, sz] = __telvane_pcxread__ (f, "image", struct ());
%!   assert ({img, sz}, {[], [2 3]});
%!   into = false (sz);
%!   [img, ~, ~, sz] = __telvane_pcxread__ (f, "image", struct (), into);
%!   assert ({img, sz, into}, {[], [], bw});
%!   other = false (3, 2);
%!   img = __telvane_pcxread__ (f, "image", struct (), other);
%!   assert ({img, other}, {bw, false(3, 2)});
%!   [img, ~, ~, sz] = __telvane_pcxread__ (f, "image", struct (), true (2, 3));
%!   assert ({img, sz}, {[], []});
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

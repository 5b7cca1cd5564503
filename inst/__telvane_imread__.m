## -*- texinfo -*-
## @deftypefn {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_imread__ (@var{filename}, @dots{})
## The PCX and DCX reader that @code{imread} calls once @code{pkg load
## telvane} has registered it: @code{pcxread}, with an empty @var{alpha}.
## An index (alone, or as the @qcode{"Index"} or @qcode{"Frames"} option)
## picks pages of a DCX file: a page number, a vector of them, or
## @qcode{"all"}; several pages come as H x W x C x N, and must agree in
## size and form (and colour map), else the error names the first page that
## differs.  A PCX file is one page.  Other options are errors.
## @seealso{pcxread, imread, imformats}
## @end deftypefn

function [img, map, alpha] = __telvane_imread__ (filename, varargin)
  if (nargin < 1)
    print_usage ();
  endif
  args = varargin;
  if (! isempty (args) && isnumeric (args{1}))
    args = [{"Index"}, args];
  endif
  if (mod (numel (args), 2) != 0)
    error ("imread: options of a PCX file must come in OPTION, VALUE pairs");
  endif
  pages = 1;
  for i = 1:2:numel (args)
    if (! ischar (args{i}) || ! any (strcmpi (args{i}, {"Index", "Frames"})))
      error ("imread: a PCX file takes no option %s", disp (args{i})(1:end-1));
    endif
    pages = args{i+1};
    if (ischar (pages) && strcmpi (pages, "all"))
      pages = 1:pcxread (filename, "pages");
    elseif (! isnumeric (pages) || isempty (pages) || ! isreal (pages)
            || any (pages(:) != fix (pages(:))) || any (pages(:) < 1))
      error ("imread: %s must be \"all\" or page numbers from 1", args{i});
    endif
  endfor
  pages = double (pages(:).');
  if (any (pages > 1))
    count = pcxread (filename, "pages");
    if (any (pages > count))
      error ("imread: %s holds %d image%s; page %d is past the last", filename, count,
             {"s", ""}{1 + (count == 1)}, max (pages));
    endif
  endif
  [img, map] = pcxread (filename, pages(1));
  if (numel (pages) > 1)
    img(:, :, :, numel (pages)) = 0;
    for k = 2:numel (pages)
      [page, pmap] = pcxread (filename, pages(k));
      if (! isequal (size (page, 1:3), size (img, 1:3)) || ! isequal (pmap, map))
        error ("imread: all pages must have the same size and form, but page %d is different",
               pages(k));
      endif
      img(:, :, :, k) = page;
    endfor
  endif
  alpha = [];
endfunction

%!error <page numbers from 1> __telvane_imread__ ("x.pcx", 0)
%!error <page numbers from 1> __telvane_imread__ ("x.pcx", "Frames", "some")
%!error <takes no option PixelRegion> __telvane_imread__ ("x.pcx", "PixelRegion", {1, 1})

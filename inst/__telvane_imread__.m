## -*- texinfo -*-
## @deftypefn {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_imread__ (@var{filename}, @dots{})
## The PCX reader that @code{imread} calls once @code{pkg load telvane} has
## registered it: @code{pcxread}, whose @var{alpha} is the alpha plane of a
## file with four 8-bit planes and empty for every other form.  PCX files hold
## one image, so an index, if given (alone, or as the @qcode{"Index"} or
## @qcode{"Frames"} option), must be 1; other options are errors.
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
  for i = 1:2:numel (args)
    if (! ischar (args{i}) || ! any (strcmpi (args{i}, {"Index", "Frames"})))
      error ("imread: a PCX file takes no option %s", disp (args{i})(1:end-1));
    elseif (! isequal (args{i+1}, 1))
      error ("imread: a PCX file holds one image; %s must be 1", args{i});
    endif
  endfor
  [img, map, alpha] = pcxread (filename);
endfunction

%!error <holds one image> __telvane_imread__ ("x.pcx", 2)
%!error <takes no option PixelRegion> __telvane_imread__ ("x.pcx", "PixelRegion", {1, 1})

## -*- texinfo -*-
## @deftypefn {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_imread__ (@var{filename}, @dots{})
## The PCX reader that @code{imread} calls once @code{pkg load telvane} has
## registered it: @code{pcxread}, with an empty @var{alpha}.  PCX files hold
## one image, so an index, if given, must be 1.
## @seealso{pcxread, imread, imformats}
## @end deftypefn

function [img, map, alpha] = __telvane_imread__ (filename, varargin)
  if (nargin < 1)
    print_usage ();
  endif
  for i = 1:numel (varargin)
    if (isnumeric (varargin{i}) && ! isequal (varargin{i}, 1))
      error ("imread: a PCX file holds one image; INDEX must be 1");
    endif
  endfor
  [img, map] = pcxread (filename);
  alpha = [];
endfunction

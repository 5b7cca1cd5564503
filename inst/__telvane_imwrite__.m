## -*- texinfo -*-
## @deftypefn  {} {} __telvane_imwrite__ (@var{img}, @var{filename}, @dots{})
## @deftypefnx {} {} __telvane_imwrite__ (@var{img}, @var{map}, @var{filename}, @dots{})
## The PCX writer that @code{imwrite} calls once @code{pkg load telvane} has
## registered it: converts what @code{imwrite} accepts to what
## @code{pcxwrite} writes, and passes the options on.
##
## Logical images become 1-bit files; single and double images in [0, 1]
## become uint8 by @code{round (255 * x)}, clamped; uint16 by
## @code{round (x / 257)}; uint8 stays.  With a colour map, the image is
## indices (uint8 from 0, double from 1).  Any other class is an error.
##
## A file named @file{.dcx} is a DCX file of PCX pages: an H x W x C x N
## @var{img} writes N pages, and @qcode{"WriteMode"}, @qcode{"append"} adds
## them to the end of the file.  Appending to a PCX file is an error: it
## holds one image.
## @seealso{pcxwrite, imwrite, imformats}
## @end deftypefn

function __telvane_imwrite__ (img, varargin)

  if (nargin < 2)
    print_usage ();
  endif
  if (ischar (varargin{1}))
    map = [];
  else
    map = varargin{1};
    varargin(1) = [];
    if (isempty (varargin))
      print_usage ();
    endif
  endif
  filename = varargin{1};
  options = varargin(2:end);
  ## imwrite (img, name, "pcx", ...) names the format after the file.
  if (! isempty (options) && ischar (options{1}) && any (strcmpi (options{1}, {"pcx", "dcx"})))
    options(1) = [];
  endif

  if (isempty (map))
    switch (class (img))
      case {"uint8", "logical"}
      case {"single", "double"}
        img = uint8 (min (max (round (255 * double (img)), 0), 255));
      case "uint16"
        img = uint8 (round (double (img) / 257));
      otherwise
        error ("imwrite: a PCX image must be logical, uint8, uint16, single or double, not %s",
               class (img));
    endswitch
  endif
  if (ndims (img) == 4)
    ## One page for each image along the fourth dimension (a DCX file).
    pages = num2cell (img, 1:3)(:).';
    if (! isempty (map))
      pages = cellfun (@(p) {p, map}, pages, "UniformOutput", false);
    endif
    pcxwrite (filename, pages, options{:});
  elseif (isempty (map))
    pcxwrite (filename, img, options{:});
  else
    pcxwrite (filename, img, map, options{:});
  endif

endfunction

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
## An @qcode{"Alpha"} matrix of the image's height and width (any of the
## numeric classes above, converted the same way) makes four 8-bit planes
## from a true-colour or grey image (grey repeated in R, G and B).  As the
## host's own PCX writer does, an indexed or logical image is written without
## it.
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
  if (! isempty (options) && ischar (options{1}) && strcmpi (options{1}, "pcx"))
    options(1) = [];
  endif

  ## "Alpha": converted as the image is; only true colour and grey keep it.
  at = find (cellfun (@(o) ischar (o) && strcmpi (o, "alpha"), options(1:2:end)));
  if (! isempty (at))
    at = 2 * at(end) - 1;
    alpha = [];
    if (at < numel (options))
      alpha = options{at + 1};
    endif
    if (! (isnumeric (alpha) && isreal (alpha)))
      error ("imwrite: the Alpha option of a PCX image must be a numeric matrix");
    endif
    options(at:min (at + 1, end)) = [];
    if (isempty (map) && ! islogical (img))
      if (size (img, 3) == 1)
        img = repmat (img, [1 1 3]);
      endif
      alpha = to_uint8 (alpha);
      options(end+1:end+2) = {"Alpha", alpha};
    endif
  endif

  if (isempty (map))
    if (! islogical (img))
      img = to_uint8 (img);
    endif
    pcxwrite (filename, img, options{:});
  else
    pcxwrite (filename, img, map, options{:});
  endif

endfunction

function x = to_uint8 (x)
  switch (class (x))
    case "uint8"
    case {"single", "double"}
      x = uint8 (min (max (round (255 * double (x)), 0), 255));
    case "uint16"
      x = uint8 (round (double (x) / 257));
    otherwise
      error ("imwrite: a PCX image must be logical, uint8, uint16, single or double, not %s",
             class (x));
  endswitch
endfunction

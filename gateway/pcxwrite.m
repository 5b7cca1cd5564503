## -*- texinfo -*-
## @deftypefn  {} {} pcxwrite (@var{filename}, @var{img})
## @deftypefnx {} {} pcxwrite (@var{filename}, @var{img}, @var{map})
## Write @var{img} to @var{filename} as a PCX image (version 5, run-length
## encoded, 8 bits per pixel).
##
## @var{img} is one of:
## @itemize
## @item an H x W uint8 matrix of grey levels (no @var{map}): written with a
## grey ramp palette;
## @item an H x W matrix of colour indices with an N x 3 colour map
## @var{map} of values in 0 to 1, N at most 256: uint8 indices count from 0,
## double indices from 1, as the host's indexed images do;
## @item an H x W x 3 uint8 true-colour image (no @var{map}): written as
## three planes, each image row as its red, green and blue lines.
## @end itemize
##
## Odd widths are padded with one zero byte per line, so that the bytes per
## line are even, as the format asks.  The body is encoded by
## @code{telvane}.  Everything is checked before the file is opened, so bad
## input leaves the file system as it was; an existing @var{filename} is
## replaced.  If writing fails part-way, the partial file is removed and the
## error is raised.
##
## Example:
##
## @example
## @group
## [x, y] = meshgrid (1:320, 1:200);
## idx = uint8 (mod (floor (x / 20) + floor (y / 20), 16));
## pcxwrite ("checks.pcx", idx, jet (16));
## pcxwrite ("colour.pcx", uint8 (cat (3, x * 0.8, y, 255 - x * 0.8)));
## @end group
## @end example
## @seealso{telvane, imread}
## @end deftypefn

function pcxwrite (filename, img, map)

  if (nargin < 2 || nargin > 3)
    print_usage ();
  endif
  if (nargout > 0)
    error ("pcxwrite: too many output arguments");
  endif
  if (! ischar (filename) || ! isrow (filename))
    error ("pcxwrite: FILENAME must be a non-empty string");
  endif
  if (nargin < 3)
    map = [];
  endif

  [body, planes, palette_info, palette] = pcx_layout (img, map, nargin == 3);
  h = size (img, 1);
  w = size (img, 2);
  bpl = rows (body);

  header = zeros (1, 128, "uint8");
  header(1:4) = [10, 5, 1, 8];                  # maker, version, RLE, 8 bpp
  header(5:12) = le16 ([0, 0, w - 1, h - 1]);   # window
  header(13:16) = le16 ([72, 72]);              # resolution
  header(66) = planes;
  header(67:70) = le16 ([bpl, palette_info]);
  header(71:74) = le16 ([w, h]);                # screen size

  [fid, msg] = fopen (filename, "w");
  if (fid < 0)
    error ("pcxwrite: cannot open %s: %s", filename, msg);
  endif
  ok = fwrite (fid, header, "uint8") == numel (header);
  ok = (fclose (fid) == 0) && ok;
  err = "";
  if (ok)
    try
      telvane (filename, body);
    catch e
      err = regexprep (e.message, '^telvane: ', '');
    end_try_catch
  else
    err = "the header could not be written";
  endif
  if (isempty (err) && ! isempty (palette))
    fid = fopen (filename, "a");
    ok = fid >= 0 && fwrite (fid, [12, palette], "uint8") == numel (palette) + 1;
    ok = fid >= 0 && (fclose (fid) == 0) && ok;
    if (! ok)
      err = "the palette could not be written";
    endif
  endif
  if (! isempty (err))
    ## Remove what was written, unless the name is not a plain file.
    [info, status] = stat (filename);
    if (status == 0 && S_ISREG (info.mode))
      unlink (filename);
    endif
    error ("pcxwrite: %s: %s", filename, err);
  endif

endfunction

## The scan lines as a matrix whose columns are the lines handed to
## telvane, and what the header and the palette need to know.
function [body, planes, palette_info, palette] = pcx_layout (img, map, have_map)
  if (isempty (img) || ndims (img) > 3 || ! any (size (img, 3) == [1 3]))
    error ("pcxwrite: IMG must be a non-empty H x W or H x W x 3 array");
  endif
  [h, w, c] = size (img);
  if (h > 65535 || w > 65534)
    error ("pcxwrite: IMG is too large for the format (at most 65535 x 65534)");
  endif
  if (c == 3)
    if (have_map)
      error ("pcxwrite: a true-colour IMG takes no MAP");
    endif
    if (! isa (img, "uint8"))
      error ("pcxwrite: a true-colour IMG must be uint8");
    endif
    planes = 3;
    palette_info = 1;
    palette = [];
    lines = permute (img, [2 3 1]);             # W x 3 x H: row by row, R G B
  else
    planes = 1;
    if (! have_map)
      if (! isa (img, "uint8"))
        error ("pcxwrite: IMG without a MAP must be uint8 grey levels");
      endif
      palette_info = 2;
      palette = reshape (repmat (uint8 (0:255), 3, 1), 1, []);
    else
      if (! isnumeric (map) || ! isreal (map) || columns (map) != 3
          || rows (map) < 1 || rows (map) > 256 || ndims (map) != 2)
        error ("pcxwrite: MAP must be an N x 3 colour map with 1 to 256 rows");
      endif
      if (! all (isfinite (map(:))) || any (map(:) < 0 | map(:) > 1))
        error ("pcxwrite: MAP values must be between 0 and 1");
      endif
      if (isa (img, "uint8"))
        idx = img;
        if (any (idx(:) >= rows (map)))
          error ("pcxwrite: IMG holds an index past the end of MAP");
        endif
      elseif (isa (img, "double") && isreal (img))
        if (any (img(:) != fix (img(:))) || any (img(:) < 1 | img(:) > rows (map)))
          error ("pcxwrite: double indices must be integers from 1 to rows (MAP)");
        endif
        idx = uint8 (img - 1);
      else
        error ("pcxwrite: indices must be uint8 (from 0) or double (from 1)");
      endif
      img = idx;
      palette_info = 1;
      rgb = zeros (256, 3, "uint8");
      rgb(1:rows (map), :) = uint8 (round (double (map) * 255));
      palette = reshape (rgb.', 1, []);
    endif
    lines = img.';                               # W x H: one column a row
  endif
  if (mod (w, 2) == 1)
    lines(end + 1, :, :) = 0;                    # pad to an even line
  endif
  body = reshape (lines, rows (lines), []);
endfunction

function bytes = le16 (values)
  values = double (values(:)).';
  bytes = uint8 (reshape ([mod(values, 256); floor(values / 256)], 1, []));
endfunction

%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   img = uint8 ([0 1 2 3 4; 4 3 2 1 0]);
%!   map = [0 0 0; 1 0.2 0; 0 0.4 1; 0 1 0.6; 0.8 0.8 0.8];
%!   pcxwrite (f, img, map);
%!   [a, m] = imread (f);
%!   assert (a, img);
%!   assert (m(1:5, :), map);
%!   rgb = uint8 (cat (3, [10 200], [20 210], [30 220]));
%!   pcxwrite (f, rgb);
%!   assert (imread (f), rgb);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!error <IMG without a MAP must be uint8> pcxwrite (tempname (), [1 2])
%!error <past the end of MAP> pcxwrite (tempname (), uint8 (5), gray (2))

## -*- texinfo -*-
## @deftypefn  {} {} pcxwrite (@var{filename}, @var{img})
## @deftypefnx {} {} pcxwrite (@var{filename}, @var{img}, @var{map})
## @deftypefnx {} {} pcxwrite (@dots{}, @var{option}, @var{value}, @dots{})
## Write @var{img} to @var{filename} as a run-length encoded PCX image
## (version 5).
##
## @var{img} is one of:
## @itemize
## @item an H x W logical image: 1 bit per pixel, @code{false} black and
## @code{true} white;
## @item an H x W uint8 matrix of grey levels (no @var{map}): 8 bits, with a
## grey ramp palette;
## @item an H x W matrix of colour indices with an N x 3 colour map
## @var{map} of values in 0 to 1: uint8 indices count from 0, double indices
## from 1, as the host's indexed images do;
## @item an H x W x 3 uint8 true-colour image (no @var{map}): three 8-bit
## planes; with a @qcode{"BitDepth"} of 8 or 4 its colours are first reduced
## to 256 or 16 by @code{pcxquantize}, with 1 to black and white by
## @code{pcxdither}.
## @end itemize
##
## Options:
## @table @asis
## @item @qcode{"BitDepth"}
## For an indexed image: 8 (the default; up to 256 colours in the trailing
## palette), 4 (up to 16 colours, as four 1-bit planes) or 1 (up to 2
## colours); the 4- and 1-bit forms keep the map in the header's 16-colour
## palette.  1 for a logical image, 8 for grey levels, 24 (the default), 8,
## 4 or 1 for true colour.
## @item @qcode{"Dither"}
## How a true-colour image is reduced for a BitDepth below 24:
## @qcode{"floyd-steinberg"} (the default), @qcode{"ordered"} or
## @qcode{"none"} (the nearest colour; for 1 bit a threshold at half), as in
## @code{pcxquantize} and @code{pcxdither}.  Other images are written as they
## are.
## @item @qcode{"Resolution"}
## R or [RX RY] dots per inch, whole numbers from 1 to 65535 (default 72).
## @end table
##
## Each image row is written as one run-length line per plane, its bytes per
## line rounded up to an even count with zero padding.  A lone byte below
## 192 is written bare, as the format allows.  A leading @samp{~} in
## @var{filename} is expanded to the home folder.
##
## Everything is checked before any file is touched, so bad input leaves the
## file system as it was.  The image goes to a new temporary file beside
## @var{filename}, which replaces @var{filename} only once it is complete:
## if writing fails, the old file stays byte for byte as it was and the error
## names the cause (for example @qcode{"No space left on device"}).  A
## symbolic link is followed and the file it names is replaced; the link
## stays.  A device or FIFO is written in place.  When the folder does not
## allow a new file but @var{filename} exists and may be written, it is
## written in place: a failure then loses its old content.
##
## Example:
##
## @example
## @group
## [x, y] = meshgrid (1:320, 1:200);
## idx = uint8 (mod (floor (x / 20) + floor (y / 20), 16));
## pcxwrite ("checks.pcx", idx, jet (16), "BitDepth", 4);
## pcxwrite ("label.pcx", mod (floor (x / 8), 2) == 0, "Resolution", 203);
## pcxwrite ("colour.pcx", uint8 (cat (3, x * 0.8, y, 255 - x * 0.8)));
## @end group
## @end example
## @seealso{telvane, imwrite, pcxquantize, pcxdither}
## @end deftypefn

function pcxwrite (filename, img, varargin)

  if (nargin < 2)
    print_usage ();
  endif
  if (! ischar (filename) || ! isrow (filename))
    error ("pcxwrite: FILENAME must be a non-empty string");
  endif
  if (any (filename == "\0"))
    error ("pcxwrite: FILENAME must not contain a NUL character");
  endif

  have_map = ! isempty (varargin) && ! ischar (varargin{1});
  if (have_map)
    map = varargin{1};
    varargin(1) = [];
  else
    map = [];
  endif
  [bitdepth, resolution, dither] = parse_options (varargin);
  if (! have_map && isa (img, "uint8") && ndims (img) == 3 && size (img, 3) == 3
      && ! isempty (bitdepth) && any (bitdepth == [1 4 8]))
    ## True colour for a palette form: reduced first.
    if (bitdepth == 1)
      img = pcxdither (img, "Dither", dither);
    else
      [img, map] = pcxquantize (img, 2 ^ bitdepth, "Dither", dither);
      have_map = true;
    endif
  endif
  [idx, form, map] = pcx_form (img, map, have_map, bitdepth);

  filename = tilde_expand (filename);
  try
    __telvane_pcxwrite__ (filename, idx, form, map, resolution);
  catch err
    if (strcmp (err.identifier, "telvane:module-missing"))
      error (err.identifier, "pcxwrite: %s", err.message);
    endif
    msg = regexprep (err.message, '^__telvane_pcxwrite__: ', '');
    error ("pcxwrite: %s: %s", filename, msg);
  end_try_catch

endfunction

function [bitdepth, resolution, dither] = parse_options (args)
  bitdepth = [];
  resolution = [72 72];
  dither = "floyd-steinberg";
  if (mod (numel (args), 2) != 0)
    error ("pcxwrite: options must come in OPTION, VALUE pairs");
  endif
  for i = 1:2:numel (args)
    name = args{i};
    value = args{i+1};
    if (! ischar (name) || ! isrow (name))
      error ("pcxwrite: OPTION must be a string");
    endif
    switch (lower (name))
      case "bitdepth"
        if (! isnumeric (value) || ! isscalar (value) || ! any (value == [1 4 8 24]))
          error ("pcxwrite: BitDepth must be 1, 4, 8 or 24");
        endif
        bitdepth = double (value);
      case "resolution"
        if (! isnumeric (value) || ! isreal (value) || ! any (numel (value) == [1 2])
            || any (! isfinite (value(:))) || any (value(:) != fix (value(:)))
            || any (value(:) < 1 | value(:) > 65535))
          error ("pcxwrite: Resolution must be R or [RX RY], whole numbers from 1 to 65535");
        endif
        resolution = double ([value(1), value(end)]);
      case "dither"
        if (! ischar (value) || ! any (strcmpi (value, {"floyd-steinberg", "ordered", "none"})))
          error ('pcxwrite: Dither must be "floyd-steinberg", "ordered" or "none"');
        endif
        dither = lower (value);
      otherwise
        error ("pcxwrite: unknown option '%s'", name);
    endswitch
  endfor
endfunction

## The pixels as the module takes them, the PCX form, and the map as uint8.
function [idx, form, map8] = pcx_form (img, map, have_map, bitdepth)
  if (isempty (img) || ndims (img) > 3 || ! any (size (img, 3) == [1 3])
      || ! (isnumeric (img) || islogical (img)))
    error ("pcxwrite: IMG must be a non-empty H x W or H x W x 3 array");
  endif
  [h, w, c] = size (img);
  map8 = zeros (0, 3, "uint8");
  idx = img;
  if (c == 3)
    if (have_map)
      error ("pcxwrite: a true-colour IMG takes no MAP");
    elseif (! isa (img, "uint8"))
      error ("pcxwrite: a true-colour IMG must be uint8");
    elseif (! isempty (bitdepth) && bitdepth != 24)
      error ("pcxwrite: BitDepth of a true-colour IMG must be 24");
    endif
    form = "truecolour";
    bits = 8;
  elseif (islogical (img))
    if (have_map)
      error ("pcxwrite: a logical IMG takes no MAP");
    elseif (! isempty (bitdepth) && bitdepth != 1)
      error ("pcxwrite: BitDepth of a logical IMG must be 1");
    endif
    form = "mono";
    bits = 1;
  elseif (! have_map)
    if (! isa (img, "uint8"))
      error ("pcxwrite: IMG without a MAP must be uint8 grey levels");
    elseif (! isempty (bitdepth) && bitdepth != 8)
      error ("pcxwrite: BitDepth of grey levels must be 8");
    endif
    form = "grey";
    bits = 8;
  else
    if (isempty (bitdepth))
      bitdepth = 8;
    endif
    if (! any (bitdepth == [1 4 8]))
      error ("pcxwrite: BitDepth of an indexed IMG must be 1, 4 or 8");
    endif
    most = 2 ^ bitdepth;
    if (! isnumeric (map) || ! isreal (map) || columns (map) != 3
        || rows (map) < 1 || rows (map) > most || ndims (map) != 2)
      error ("pcxwrite: MAP must be an N x 3 colour map with 1 to %d rows for BitDepth %d",
             most, bitdepth);
    endif
    if (! all (isfinite (map(:))) || any (map(:) < 0 | map(:) > 1))
      error ("pcxwrite: MAP values must be between 0 and 1");
    endif
    if (isa (img, "uint8"))
      if (any (img(:) >= rows (map)))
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
    form = sprintf ("indexed%d", bitdepth);
    map8 = uint8 (round (double (map) * 255));
    bits = min (bitdepth, 8);
    if (bits < 8)
      bits = 1;                                  # one bit in each plane
    endif
  endif
  if (h > 65535 || ceil (w * bits / 8) > 65534 || w > 65535)
    error ("pcxwrite: IMG is too large for the format (at most 65535 rows, and %d columns)",
           min (65535, floor (65534 * 8 / bits)));
  endif
endfunction

%!function b = bytes_of (f)
%!  fid = fopen (f, "r");
%!  b = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!endfunction

## The header and the palettes, byte for byte, for each form.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   ## 8-bit indexed, odd width: two lines of 4 bytes, 1 1 1 0 and 2 2 2 0.
%!   pcxwrite (f, uint8 ([1 1 1; 2 2 2]), [0 0 0; 1 0 0; 0 1 0]);
%!   b = bytes_of (f);
%!   assert (b(1:4), uint8 ([10 5 1 8]));             # maker, version, RLE, bits
%!   assert (b(5:12), uint8 ([0 0 0 0 2 0 1 0]));     # window 0 0 2 1
%!   assert (b(13:16), uint8 ([72 0 72 0]));          # resolution
%!   assert (b(17:65), zeros (1, 49, "uint8"));        # header palette, reserved
%!   assert (b(66:70), uint8 ([1 4 0 1 0]));           # planes, bytes per line, colour
%!   assert (b(71:74), uint8 ([3 0 2 0]));             # screen size
%!   assert (b(75:128), zeros (1, 54, "uint8"));
%!   assert (b(129:134), uint8 ([195 1 0 195 2 0]));
%!   assert (b(135), uint8 (12));
%!   assert (b(136:144), uint8 ([0 0 0 255 0 0 0 255 0]));
%!   assert (numel (b), 134 + 1 + 768);
%!   ## True colour: R, G, B lines of each row; no palette.
%!   pcxwrite (f, cat (3, uint8 ([70 70]), uint8 ([5 6]), uint8 ([0 0])));
%!   b = bytes_of (f);
%!   assert (b(4), uint8 (8));
%!   assert (b(66:70), uint8 ([3 2 0 1 0]));
%!   assert (b(129:end), uint8 ([194 70 5 6 194 0]));
%!   ## Grey levels: palette info 2 and a ramp.
%!   pcxwrite (f, uint8 ([0 255]));
%!   b = bytes_of (f);
%!   assert (b(69:70), uint8 ([2 0]));
%!   assert (b(129:131), uint8 ([0 193 255]));
%!   assert (b(132), uint8 (12));
%!   assert (b(133:end), reshape (repmat (uint8 (0:255), 3, 1), 1, []));
%!   ## 1 bit: entry 0 black, entry 1 white; 9 pixels in 2 bytes, padded to even.
%!   pcxwrite (f, logical ([1 0 1 1 0 0 0 1 1]), "Resolution", [300 150]);
%!   b = bytes_of (f);
%!   assert (b(1:4), uint8 ([10 5 1 1]));
%!   assert (b(9:16), uint8 ([8 0 0 0 44 1 150 0]));
%!   assert (b(17:22), uint8 ([0 0 0 255 255 255]));
%!   assert (b(23:64), zeros (1, 42, "uint8"));
%!   assert (b(66:70), uint8 ([1 2 0 1 0]));
%!   assert (b(129:end), uint8 ([177 128]));           # 10110001 1.......
%!   ## 16 colours: four 1-bit planes, the map in the header palette.
%!   map = [0 0 0; 1 1 1; 1 0 0; 0 0 1; 0 1 0];
%!   pcxwrite (f, uint8 ([0 1 2 3 4]), map, "BitDepth", 4, "Resolution", 96);
%!   b = bytes_of (f);
%!   assert (b([4 13:16]), uint8 ([1 96 0 96 0]));
%!   assert (b(17:31), uint8 (reshape (round (map * 255).', 1, [])));
%!   assert (b(66:68), uint8 ([4 2 0]));
%!   ## Planes take bits 0 to 3 of 0 1 2 3 4: 01010, 00110, 00001, 00000.
%!   assert (b(129:end), uint8 ([80 0 48 0 8 0 194 0]));
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## Bad input: one line, raised before any file is touched.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "keep.pcx");
%!   fid = fopen (f, "w"); fwrite (fid, uint8 ([1 2 3])); fclose (fid);
%!   g = fullfile (d, "new.pcx");
%!   u = uint8 (magic (4));
%!   cases = {
%!     {f, zeros(0, 3, "uint8")},            "non-empty"
%!     {f, uint8(ones(2, 2, 2))},            "H x W x 3"
%!     {f, {u}},                             "H x W x 3"
%!     {f, ones(2)},                         "uint8 grey"
%!     {f, int16(u)},                        "uint8 grey"
%!     {f, cat(3, u, u, u), gray(4)},        "takes no MAP"
%!     {f, cat(3, ones(2), ones(2), ones(2))}, "must be uint8"
%!     {f, true(2), gray(2)},                "takes no MAP"
%!     {f, u, gray(4)},                      "past the end of MAP"
%!     {f, [1 2; 3 5], gray(4)},             "integers from 1"
%!     {f, [0 1], gray(4)},                  "integers from 1"
%!     {f, uint8(1), gray(4)(:, 1:2)},       "N x 3"
%!     {f, uint8(1), gray(257)},             "N x 3"
%!     {f, uint8(1), gray(3), "BitDepth", 1}, "1 to 2 rows"
%!     {f, uint8(1), gray(17), "BitDepth", 4}, "1 to 16 rows"
%!     {f, uint8(1), [0 0 2]},               "between 0 and 1"
%!     {f, int8(1), gray(4)},                "indices must be"
%!     {f, u, "BitDepth", 4},                "grey levels must be 8"
%!     {f, u, gray(16), "BitDepth", 24},     "must be 1, 4 or 8"
%!     {f, u, gray(16), "BitDepth", 2},      "must be 1, 4, 8 or 24"
%!     {f, true(2), "BitDepth", 8},          "logical IMG must be 1"
%!     {f, cat(3, u, u, u), "BitDepth", 2},  "must be 1, 4, 8 or 24"
%!     {f, cat(3, u, u, u), "BitDepth", 4, "Dither", "random"}, "Dither must be"
%!     {f, u, "Resolution", 0},              "from 1 to 65535"
%!     {f, u, "Resolution", [72 72.5]},      "from 1 to 65535"
%!     {f, u, "Resolution", [1 2 3]},        "[RX RY]"
%!     {f, u, "Quality", 5},                 "unknown option 'Quality'"
%!     {f, u, "Resolution"},                 "pairs"
%!     {f, zeros(1, 65535, "uint8")},        "too large"
%!     {f, true(1, 65536)},                  "too large"
%!     {1, u},                               "FILENAME"
%!     {["ab"; "cd"], u},                    "FILENAME"
%!     {[f "\0x"], u},                       "NUL character"
%!   };
%!   for i = 1:rows (cases)
%!     try
%!       pcxwrite (cases{i, 1}{:});
%!       msg = "";
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     if (isempty (strfind (msg, cases{i, 2})) || isempty (regexp (msg, '^pcxwrite: ')))
%!       error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!     endif
%!     assert (any (msg == "\n"), false);
%!   endfor
%!   assert (bytes_of (f), uint8 ([1 2 3]));
%!   assert (exist (g, "file"), 0);
%!   assert (numel (dir (d)), 3);                      # ., .., keep.pcx
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect
%!error <Invalid call> pcxwrite ("x.pcx")

## A failed rewrite keeps the old file and names the cause.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "old.pcx");
%!   pcxwrite (f, uint8 (magic (4)));
%!   old = bytes_of (f);
%!   try
%!     pcxwrite (fullfile (d, "missing", "x.pcx"), uint8 (1));
%!     error ("no error");
%!   catch err
%!     assert (err.message, sprintf ("pcxwrite: %s: No such file or directory",
%!                                   fullfile (d, "missing", "x.pcx")));
%!   end_try_catch
%!   fail ("pcxwrite (d, uint8 (1))", "Is a directory");
%!   assert (bytes_of (f), old);
%!   assert (numel (dir (d)), 3);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

%!demo
%! ## A 1-bit bar pattern for a label printer, at 203 dots per inch.
%! f = [tempname() ".pcx"];
%! bars = repmat (mod (floor ((1:400) / 6), 2) == 0, 120, 1);
%! pcxwrite (f, bars, "Resolution", 203);
%! printf ("%s: %d bytes\n", f, stat (f).size);
%! unlink (f);

%!demo
%! ## A 16-colour picture as four 1-bit planes.
%! f = [tempname() ".pcx"];
%! [x, y] = meshgrid (1:320, 1:200);
%! idx = uint8 (mod (floor (x / 20) + floor (y / 20), 16));
%! pcxwrite (f, idx, jet (16), "BitDepth", 4);
%! [img, map] = imread (f);
%! printf ("%s: %d x %d, %d colours\n", f, columns (img), rows (img), rows (map));
%! unlink (f);

## -*- texinfo -*-
## @deftypefn  {} {} pcxwrite (@var{filename}, @var{img})
## @deftypefnx {} {} pcxwrite (@var{filename}, @var{img}, @var{map})
## @deftypefnx {} {} pcxwrite (@var{filename}, @var{pages})
## @deftypefnx {} {} pcxwrite (@dots{}, @var{option}, @var{value}, @dots{})
## Write @var{img} to @var{filename} as a PCX image (version 5), run-length
## encoded unless @qcode{"Compression"} says @qcode{"none"}, or the images of
## the cell array @var{pages} to the DCX file @var{filename}, one PCX page
## each.
##
## @var{img} is one of:
## @itemize
## @item an H x W logical image: 1 bit per pixel, @code{false} black and
## @code{true} white (of an H x W x 3 logical image, the first plane, as
## @code{imwrite} writes it);
## @item an H x W matrix of grey levels (no @var{map}): 8 bits, with a
## grey ramp palette;
## @item an H x W matrix of colour indices with an N x 3 colour map
## @var{map} of values in 0 to 1: uint8 and uint16 indices count from 0,
## single and double indices from 1, as the host's indexed images do;
## @item an H x W x 3 true-colour image (no @var{map}): three 8-bit
## planes, and a fourth with the @qcode{"Alpha"} option; with a
## @qcode{"BitDepth"} of 8 or 4 its colours are first reduced to 256 or 16 by
## @code{pcxquantize}, with 1 to black and white by @code{pcxdither}.
## @end itemize
## Grey levels and true colour are uint8 as they are, or uint16, uint32,
## single or double (in 0 to 1) made uint8 exactly as the host's own PCX
## writer makes them: through 16-bit levels, @code{floor (round (65535 *
## @var{x}) / 257)} for single and double, @code{floor (@var{x} / 257)} for
## uint16.  So @code{pcxwrite (@var{filename}, @var{img})} and
## @code{imwrite (@var{img}, @var{filename})} write the same file.  An
## empty @var{map} is the same as none, so what @code{pcxread} gives can be
## written back as it is.
##
## Options:
## @table @asis
## @item @qcode{"BitDepth"}
## For an indexed image: 8 (the default; up to 256 colours in the trailing
## palette), 4 (up to 16 colours, as four 1-bit planes) or 1 (up to 2
## colours); the 4- and 1-bit forms keep the map in the header's 16-colour
## palette.  A 1-bit file of a black and white map (in either order) has
## bit 0 black and bit 1 white, the indices turned round where the map is
## white first, so that readers that ignore the header palette show it
## right; a map of two other colours is shown right only by readers that
## take the header palette (netpbm does; the host's own reader,
## GraphicsMagick and Pillow show black and white), so the 8-bit form is
## the one to give them.  1 for a logical image, 8 for grey levels, 24 (the default), 8,
## 4 or 1 for true colour (32 with @qcode{"Alpha"}).
## @item @qcode{"Compression"}
## @qcode{"rle"} (the default): each line run-length encoded, the file's
## encoding 1; or @qcode{"none"}: each line as its bytes are, the encoding
## 0.  Few readers take uncompressed lines: the host's own reader and
## GraphicsMagick read them, but netpbm's @command{pcxtoppm} refuses them
## (@qcode{"unknown encoding scheme"}), and Pillow decodes them as if
## they were run-length lines, so that it refuses them (@qcode{"buffer
## overrun"}) or shows other pixels wherever a byte is 192 or more.  Run-length lines are not always smaller: a byte of 192 or more
## that does not repeat takes two bytes, so a picture dithered by error
## diffusion, whose runs are short and whose bytes take every value, can be
## larger run-length encoded than uncompressed (a grey ramp of 813 x 1218
## pixels from @code{pcxdither}: 145 KB against 124 KB; the same ramp
## with @qcode{"Dither"}, @qcode{"ordered"}: 24 KB).  Run-length stays the default because it is the
## form that every reader takes, and it makes the pictures PCX is used for
## (text, line art, labels, flat colours) several times smaller.
## @item @qcode{"Padding"}
## @qcode{"even"} (the default): each plane's line rounded up to an even
## count of bytes with zero padding, as the format asks; or
## @qcode{"none"}: each line in the fewest whole bytes, @code{ceil (W *
## bits / 8)}, odd where that is odd.  Some readers need that: Allegro 5
## refuses a file whose bytes per line are not the width's, and Pillow and
## SDL_image 1.2 misread some padded lines (see @file{docs/clients.md} in
## the source).  A file whose lines need an even count of bytes anyway is
## the same either way.
## @item @qcode{"Alpha"}
## For a true-colour image: its alpha, an H x W uint8 matrix, written as
## the fourth 8-bit plane.
## @item @qcode{"Dither"}
## How a true-colour image is reduced for a BitDepth below 24:
## @qcode{"floyd-steinberg"} (the default), @qcode{"ordered"} or
## @qcode{"none"} (the nearest colour; for 1 bit a threshold at half), as in
## @code{pcxquantize} and @code{pcxdither}.  Other images are written as they
## are.
## @item @qcode{"Resolution"}
## R or [RX RY] dots per inch, whole numbers from 1 to 65535 (default 72).
## @item @qcode{"WriteMode"}
## @qcode{"overwrite"} (the default) or @qcode{"append"}: add the pages to
## the end of the DCX file @var{filename} (made anew if missing), keeping
## its pages byte for byte.  A PCX file holds one image: appending to one is
## an error.
## @end table
##
## DCX, the multi-page container of PCX pages that fax software writes, is
## chosen by the suffix @file{.dcx} of @var{filename} (in any case); a cell
## array @var{pages} needs it.  Each element of @var{pages} is one page: an
## image as above, or a cell array of the arguments that would follow
## @var{filename} for that image alone (@code{@{@var{img}, @var{map},
## "BitDepth", 4@}}).  The options after @var{pages} apply to every page; a
## page's own options come after them.  A DCX file holds at most 1023 pages,
## and must go to a file that can be rewound (not a FIFO): its table of page
## offsets is written once the pages are.
##
## Each image row is written as one line per plane, its bytes per line
## rounded up to an even count with zero padding (unless @qcode{"Padding"}
## says @qcode{"none"}), run-length encoded (a lone
## byte below 192 written bare, as the format allows) or, uncompressed, as
## the bytes are.  A leading @samp{~} in
## @var{filename} is expanded to the home folder.
##
## Everything is checked before any file is touched, so bad input leaves the
## file system as it was.  An existing @var{filename} is first opened for
## writing: what that refuses (a read-only file, another user's file) is
## refused with the system's text.  The image then goes to a temporary file
## beside @var{filename}, given the old file's owner, group, mode, ACLs and
## attributes, and renamed over it only once it is complete: if writing
## fails, the old file stays byte for byte as it was and the error names the
## cause (for example @qcode{"No space left on device"}).  A symbolic link is
## followed and the file it names is replaced; the link stays.  Where a
## rename could not keep the file as it was (a colleague's file in a group
## folder, a file with other hard links, a bind-mounted file, an append-only
## folder) it is written in place, as @code{fopen} would, and a failure then
## loses its old content.  A device, a FIFO or @file{/dev/stdout} is written
## in place, appending where its descriptor appends; a FIFO that no process
## reads is refused at once.  While another process holds the file's lock
## (another writer, or anyone who can read the file and locks it) the write
## waits for it for at most a few seconds, and Ctrl-C ends the wait; a lock
## that is kept longer than that, while the file does not change, is
## refused with @qcode{"File is locked by another process"}.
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

  ## The commonest calls go to the module at once, checked only as far as
  ## choosing the module's form needs: uint8 grey levels or true colour with
  ## no options (one image, or a cell array of them to a DCX file), uint8
  ## true colour with a uint8 "Alpha", and uint8 indices with a plain map
  ## at 8 bits or 4.  Whatever the module refuses
  ## (a size the format cannot hold, an index past the map, a name with a
  ## NUL, a file it cannot write) and a file another process keeps locked go
  ## the long way below, whose checks and waits then answer as for any other
  ## call; the bytes written are the same.  The fixed cost of a small
  ## image's call is its host code: each test here costs 2 to 6 us, against
  ## some 30 us for the module's whole write of a 16 x 16 image.
  if (nargin == 2 && ischar (filename) && isrow (filename) && ! strncmp (filename, "~", 1))
    if (isa (img, "uint8"))
      ## direct_write's body, written out: the commonest call of all, where
      ## one more function call is a tenth of a small image's time.
      try
        page = struct ("Image", img, "Form", {"grey", "truecolour"}{1 + (ndims (img) != 2)});
        if (numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx"))
          locked = __telvane_pcxwrite__ (filename, page, struct ("Format", "dcx"));
        else
          locked = __telvane_pcxwrite__ (filename, page);
        endif
        if (! locked)
          return;
        endif
      catch
      end_try_catch
    elseif (iscell (img) && numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx"))
      pages = plain_pages (img);
      if (! isempty (pages) && direct_write (filename, pages, true))
        return;
      endif
    endif
  elseif (nargin == 4 && ischar (varargin{1}) && strcmpi (varargin{1}, "Alpha")
          && ischar (filename) && isrow (filename) && ! strncmp (filename, "~", 1)
          && isa (img, "uint8") && isa (varargin{2}, "uint8"))
    ## True colour with its alpha: the module checks both sizes.
    if (direct_write (filename, struct ("Image", img, "Form", "rgba", "Alpha", varargin{2}),
                      numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx")))
      return;
    endif
  elseif ((nargin == 3 || (nargin == 5 && ischar (varargin{2}) && strcmpi (varargin{2}, "BitDepth")
                           && isa (varargin{3}, "double") && isscalar (varargin{3})
                           && any (varargin{3} == [4 8])))
          && ischar (filename) && isrow (filename) && ! strncmp (filename, "~", 1)
          && isa (img, "uint8") && ismatrix (img))
    map = varargin{1};
    colours = 256;
    if (nargin == 5)
      colours = 2 ^ varargin{3};
    endif
    ## A map past [0, 1] is refused below; its conversion here would clip it.
    if (isa (map, "double") && ! issparse (map) && isreal (map) && ismatrix (map)
        && columns (map) == 3 && rows (map) >= 1 && rows (map) <= colours
        && all (map(:) >= 0 & map(:) <= 1))
      page = struct ("Image", img, "Form", {"indexed8", "indexed4"}{1 + (colours == 16)},
                     "Map", uint8 (round (map * 255)));
      if (direct_write (filename, page,
                        numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx")))
        return;
      endif
    endif
  endif

  if (nargin < 2)
    print_usage ();
  endif
  ## imwrite's order: IMG, [MAP,] FILENAME.
  if (! ischar (filename) && (ischar (img) || (! isempty (varargin) && ischar (varargin{1}))))
    error (["pcxwrite: the arguments are in the wrong order: pcxwrite takes ", ...
            "FILENAME first, then IMG (imwrite takes IMG first)"]);
  endif
  filename = check_filename ("pcxwrite", filename);

  lim = format_limits ();
  dcx = numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx");
  if (iscell (img))
    if (! dcx)
      error ("pcxwrite: a cell array of pages is written as DCX: FILENAME must end in .dcx");
    endif
    pages = img(:).';
    writemode = parse_options (varargin, lim).WriteMode;
    if (isempty (pages) || numel (pages) > lim.MaxPages)
      error ("pcxwrite: PAGES must hold 1 to %d pages", lim.MaxPages);
    endif
  else
    pages = {[{img}, varargin]};
    varargin = {};
  endif
  ## Each page as the module takes it, an element of a struct array.
  for k = 1:numel (pages)
    args = pages{k};
    if (! iscell (args))
      args = {args};
    elseif (isempty (args))
      error (["pcxwrite: page %d is an empty cell array: a page is IMG, or a cell ", ...
              "array of IMG and what follows it"], k);
    endif
    try
      [calls(k), mode] = page_arguments (args, varargin, lim);
    catch err
      if (numel (pages) > 1)
        error ("pcxwrite: page %d: %s", k, regexprep (err.message, '^pcxwrite: ', ''));
      endif
      rethrow (err);
    end_try_catch
    if (iscell (img) && ! strcmp (mode, writemode))
      error ("pcxwrite: page %d: WriteMode applies to the whole file, not to a page", k);
    endif
    writemode = mode;
  endfor
  if (strcmp (writemode, "append") && ! dcx)
    error ("pcxwrite: a PCX file holds one image; pages are appended to a .dcx file");
  endif

  put_pages (filename, calls, {struct("Format", {"pcx", "dcx"}{1 + dcx}, "WriteMode", writemode)});

endfunction

## The module's write of PAGES to FILENAME, with OPTIONS (a cell of the
## file's options struct, or empty for the module's defaults).  Another
## process's lock on the file: the module tries it for a short step and says
## so, and here the call is tried again, for a few seconds, so that Ctrl-C
## can end the wait between tries (the refusal is not raised as an error in
## between: catching one drops a pending Ctrl-C).
function put_pages (filename, pages, options)
  start = tic ();
  while (call_module ("pcxwrite", filename, "__telvane_pcxwrite__", filename, pages, options{:}))
    if (toc (start) >= 3)
      error ("pcxwrite: %s: File is locked by another process", printable_name (filename));
    endif
    pause (0.02);
  endwhile
endfunction

## The pages of a DCX call of a cell array of uint8 grey levels or true
## colour alone, as the module takes them; empty for any other call.  Their
## sizes and count are the module's to check (direct_write).
function pages = plain_pages (img)
  pages = [];
  forms = cell (size (img));
  for k = 1:numel (img)
    x = img{k};
    if (! isa (x, "uint8"))
      return;
    endif
    forms{k} = {"grey", "truecolour"}{1 + (ndims (x) != 2)};
  endfor
  pages = struct ("Image", img(:).', "Form", forms(:).');
endfunction

## The module's write of PAGES to FILENAME (to a DCX file when DCX is true)
## for the calls that skip the checks: true once written; false, with
## nothing written, when the module refuses the call or the file is locked,
## so that the call goes the long way.
function done = direct_write (filename, pages, dcx)
  done = false;
  try
    if (dcx)
      done = ! __telvane_pcxwrite__ (filename, pages, struct ("Format", "dcx"));
    else
      done = ! __telvane_pcxwrite__ (filename, pages);
    endif
  catch
  end_try_catch
endfunction

## One image's arguments (IMG, then MAP if given, then its own options,
## which come after the SHARED ones) as the module takes them, a struct of
## the image and its options, and the write mode the options give.
function [page, writemode] = page_arguments (args, shared, lim)
  img = args{1};
  args(1) = [];
  ## MAP is the argument after IMG that is not an option name; an empty MAP
  ## (what pcxread gives for grey levels and true colour) is no map.
  map = [];
  if (! isempty (args) && ! ischar (args{1}))
    map = args{1};
    args(1) = [];
  endif
  if (! (isnumeric (map) || islogical (map)))
    error ("pcxwrite: MAP must be an N x 3 colour map, not a %s", class (map));
  endif
  if (issparse (img))
    error ("pcxwrite: IMG must be a full matrix, not sparse; give full (IMG)");
  endif
  have_map = ! isempty (map);
  map_bytes = false;                    # MAP as the file holds it, uint8
  if (! have_map && (isnumeric (img) || islogical (img)))
    if (islogical (img) && ndims (img) == 3 && size (img, 3) == 3)
      img = img(:, :, 1);        # as imwrite writes an H x W x 3 logical image
    elseif (! islogical (img))
      img = image_uint8 ("pcxwrite", img);
    endif
  endif
  opt = parse_options ([shared, args], lim);
  bitdepth = opt.BitDepth;
  if (! have_map && isempty (opt.Alpha) && isa (img, "uint8") && ndims (img) == 3
      && size (img, 3) == 3 && ! isempty (bitdepth) && any (bitdepth == [1 4 8]))
    ## True colour for a palette form: reduced first.
    if (bitdepth == 1)
      img = pcxdither (img, "Dither", opt.Dither);
    else
      ## The palette as the module gives it, bytes, handed on as they are.
      [img, map] = call_module ("pcxwrite", "", "__telvane_quantize__", "choose", img,
                                struct ("Colours", 2 ^ bitdepth, "Dither", opt.Dither));
      have_map = map_bytes = true;
    endif
  endif
  [idx, form, map] = pcx_form (img, map, have_map, bitdepth, lim, opt.Alpha, map_bytes);
  ## The fields the module takes: these, checked against each other, and
  ## every page option of the module's list.
  page = struct ("Image", idx, "Form", form, "Map", map, "Resolution", opt.Resolution,
                 "Alpha", opt.Alpha);
  for [value, name] = opt.Page
    page.(name) = value;
  endfor
  writemode = opt.WriteMode;
endfunction

## The format's limits, from the one place the core defines them, asked of
## the module once.
function lim = format_limits ()
  persistent limits;
  if (isempty (limits))
    limits = call_module ("pcxwrite", "", "__telvane_pcxwrite__", "limits");
  endif
  lim = limits;
endfunction

## The options in ARGS, each field its default where not given.  The page
## options the module reads by their kind go in opt.Page, the module's
## template of them (LIMITS' PageOptions), a field left empty taking the
## module's default.
function opt = parse_options (args, lim)
  opt = struct ("BitDepth", [], "Alpha", [], "Resolution", [72 72], "WriteMode", "overwrite",
                "Dither", "floyd-steinberg", "Page", lim.PageOptions);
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
        if (! isnumeric (value) || ! isscalar (value) || ! any (value == [1 4 8 24 32]))
          error ("pcxwrite: BitDepth must be 1, 4, 8, 24 or 32");
        endif
        opt.BitDepth = double (value);
      case "resolution"
        if (! isnumeric (value) || ! isreal (value) || ! any (numel (value) == [1 2])
            || any (! isfinite (value(:))) || any (value(:) != fix (value(:)))
            || any (value(:) < lim.MinResolution | value(:) > lim.MaxResolution))
          error ("pcxwrite: Resolution must be R or [RX RY], whole numbers from %d to %d",
                 lim.MinResolution, lim.MaxResolution);
        endif
        opt.Resolution = double ([value(1), value(end)]);
      case "alpha"
        if (! isa (value, "uint8") || ndims (value) != 2 || isempty (value))
          error ("pcxwrite: Alpha must be an H x W uint8 matrix");
        endif
        opt.Alpha = value;
      case "writemode"
        if (! ischar (value) || ! any (strcmpi (value, {"overwrite", "append"})))
          error ("pcxwrite: WriteMode must be \"overwrite\" or \"append\"");
        endif
        opt.WriteMode = lower (value);
      case "dither"
        opt.Dither = dither_option ("pcxwrite", {name, value}, {"floyd-steinberg", "ordered", "none"});
      case "compression"
        if (! ischar (value) || ! any (strcmpi (value, {"rle", "none"})))
          error ('pcxwrite: Compression must be "rle" or "none"');
        endif
        opt.Page.Compression = lower (value);
      case "padding"
        if (! ischar (value) || ! any (strcmpi (value, {"even", "none"})))
          error ('pcxwrite: Padding must be "even" or "none"');
        endif
        opt.Page.Padding = lower (value);
      otherwise
        error ("pcxwrite: unknown option '%s'", printable_name (name));
    endswitch
  endfor
endfunction

## The pixels as the module takes them, the PCX form, and the map as uint8.
function [idx, form, map8] = pcx_form (img, map, have_map, bitdepth, lim, alpha, map_bytes)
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
    elseif (! isempty (alpha) && ! isequal (size (alpha), [h, w]))
      error ("pcxwrite: Alpha must be %d x %d, the size of IMG", h, w);
    elseif (! isempty (bitdepth) && bitdepth != 24 + 8 * ! isempty (alpha))
      error ("pcxwrite: BitDepth of a true-colour IMG must be 24, or 32 with Alpha");
    endif
    form = {"truecolour", "rgba"}{1 + ! isempty (alpha)};
    bits = 8;
  elseif (! isempty (alpha))
    error ("pcxwrite: Alpha needs an H x W x 3 true-colour IMG");
  elseif (islogical (img))
    if (have_map)
      error ("pcxwrite: a logical IMG takes no MAP");
    elseif (! isempty (bitdepth) && bitdepth != 1)
      error ("pcxwrite: BitDepth of a logical IMG must be 1");
    endif
    form = "mono";
    bits = 1;
  elseif (! have_map)
    if (! isempty (bitdepth) && bitdepth != 8)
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
    [map8, bw] = check_map ("pcxwrite", map, 2 ^ bitdepth, sprintf (" for BitDepth %d", bitdepth),
                            map_bytes);
    if (isa (img, "uint8") || isa (img, "uint16"))
      ## The module checks uint8 indices in its own pass over the pixels;
      ## uint16 ones are checked here, before uint8 would saturate them, and
      ## so are those that the lookup of a black and white map takes below.
      if ((isa (img, "uint16") || (bitdepth == 1 && bw)) && any (img(:) >= rows (map)))
        error ("pcxwrite: %s IMG holds an index past the end of MAP (%d rows)",
               class (img), rows (map));
      endif
      idx = uint8 (img);
    elseif (isfloat (img) && isreal (img))
      if (any (img(:) != fix (img(:))) || any (img(:) < 1 | img(:) > rows (map)))
        error ("pcxwrite: %s indices must be integers from 1 to %d, the rows of MAP",
               class (img), rows (map));
      endif
      idx = uint8 (img - 1);
    else
      error ("pcxwrite: indices must be uint8 or uint16 (from 0), single or double (from 1), not %s",
             class (img));
    endif
    if (bitdepth == 1 && bw)
      ## Bit 0 black and bit 1 white, whatever the map's order, so that
      ## readers that ignore the header palette show the file right.
      idx = uint8 (all (map8 == 255, 2)(double (idx) + 1));
      map8 = uint8 ([0 0 0; 255 255 255]);
    endif
    form = sprintf ("indexed%d", bitdepth);
    bits = min (bitdepth, 8);
    if (bits < 8)
      bits = 1;                                  # one bit in each plane
    endif
  endif
  if (h > lim.MaxHeight || ceil (w * bits / 8) > lim.MaxBytesPerLine || w > lim.MaxWidth)
    error ("pcxwrite: IMG is too large for the format (at most %d rows, and %d columns)",
           lim.MaxHeight, min (lim.MaxWidth, floor (lim.MaxBytesPerLine * 8 / bits)));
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
%!   ## With alpha: a fourth line of each row.
%!   pcxwrite (f, cat (3, uint8 ([70 70]), uint8 ([5 6]), uint8 ([0 0])), "Alpha", uint8 ([255 255]));
%!   b = bytes_of (f);
%!   assert (b(66:70), uint8 ([4 2 0 1 0]));
%!   assert (b(129:end), uint8 ([194 70 5 6 194 0 194 255]));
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

## Uncompressed: encoding 0 and each line's bytes as they are (a byte of 192
## or more bare, which run-length must escape), and every form reads back
## as its run-length file does; a DCX page may be either.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "none.pcx");
%!   pcxwrite (f, uint8 ([200 1 7; 2 2 2]), "Compression", "none");
%!   b = bytes_of (f);
%!   assert (b(3), uint8 (0));
%!   assert (b(129:137), uint8 ([200 1 7 0 2 2 2 0 12]));
%!   pcxwrite (f, true (1, 9), "Compression", "NONE");
%!   b = bytes_of (f);
%!   assert (b([3 129:end]), uint8 ([0 255 128]));
%!   rle = fullfile (d, "rle.pcx");
%!   u = uint8 (magic (5) * 9);
%!   forms = {
%!     {u}
%!     {cat(3, u, 255 - u, u / 2)}
%!     {cat(3, u, 255 - u, u / 2), "Alpha", u}
%!     {u > 100}
%!     {mod(u, 2), [1 0 0; 0 0 1], "BitDepth", 1}
%!     {mod(u, 16), jet(16), "BitDepth", 4}
%!     {mod(u, 200), jet(200)}
%!   };
%!   for i = 1:numel (forms)
%!     pcxwrite (rle, forms{i}{:});
%!     pcxwrite (f, forms{i}{:}, "Compression", "none");
%!     info = __telvane_pcxread__ (f, "info");
%!     palette = 769 * (info.Colors == 256);
%!     assert ([info.Encoding, info.FileSize],
%!             [0, 128 + info.Height * info.Planes * info.BytesPerLine + palette]);
%!     [a1, m1, a2] = pcxread (rle);
%!     [b1, n1, b2] = pcxread (f);
%!     if (! isequal ({b1, n1, b2}, {a1, m1, a2}))
%!       error ("form %d reads back otherwise uncompressed", i);
%!     endif
%!   endfor
%!   g = fullfile (d, "pages.dcx");
%!   pcxwrite (g, {u, {u, "Compression", "rle"}}, "Compression", "none");
%!   assert ([__telvane_pcxread__(g, "info").Encoding], [0 1]);
%!   assert (pcxread (g, 1), pcxread (g, 2));
%!   ## An option of one page alone: the pages' structs still share fields.
%!   pcxwrite (g, {u, {u, "Compression", "none"}, {u, "Padding", "none"}});
%!   assert ([__telvane_pcxread__(g, "info").Encoding], [1 0 1]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## The plain calls go to the module at once: the same bytes, and the same
## messages, as the calls with an option at its default (which take the
## checked path), in PCX and DCX files.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   u = uint8 (magic (7));
%!   cases = {
%!     {u}
%!     {cat(3, u, 255 - u, u)}
%!     {cat(3, u, 255 - u, u), "Alpha", u}
%!     {cat(3, u, u, u), "alpha", u(1:3, :)}        # Alpha of another size
%!     {u, "Alpha", u}                              # Alpha without true colour
%!     {cat(3, u, u)}                               # two planes
%!     {zeros(1, 70000, "uint8")}                   # wider than a line holds
%!     {mod(u, 200), jet(200)}
%!     {u, gray(256)}
%!     {mod(u, 16), jet(16), "BitDepth", 4}
%!     {mod(u, 16), jet(16), "bitdepth", 8}
%!     {uint8([0 5]), jet(3)}                       # an index past the map
%!     {mod(u, 16), jet(17), "BitDepth", 4}         # too many colours
%!     {u, [jet(3); 2 0 0]}                         # a value past 1
%!     {u, [jet(3); NaN 0 0]}
%!     {u, single(jet(3))}
%!   };
%!   for name = {"a.pcx", "a.dcx"}
%!     f = fullfile (d, name{1});
%!     g = fullfile (d, ["checked-" name{1}]);
%!     for i = 1:rows (cases)
%!       m1 = m2 = "";
%!       b1 = b2 = [];
%!       try
%!         pcxwrite (f, cases{i}{:});
%!         b1 = bytes_of (f);
%!       catch err
%!         m1 = strrep (err.message, f, "");
%!       end_try_catch
%!       try
%!         pcxwrite (g, cases{i}{:}, "Resolution", 72);
%!         b2 = bytes_of (g);
%!       catch err
%!         m2 = strrep (err.message, g, "");
%!       end_try_catch
%!       if (! isequal (b1, b2) || ! strcmp (m1, m2))
%!         error ("case %d to %s: %s / %s", i, name{1}, m1, m2);
%!       endif
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Bad input: one line, raised before any file is touched.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "keep.pcx");
%!   fid = fopen (f, "w"); fwrite (fid, uint8 ([1 2 3])); fclose (fid);
%!   g = fullfile (d, "new.pcx");
%!   x = fullfile (d, "new.dcx");
%!   u = uint8 (magic (4));
%!   cases = {
%!     {f, zeros(0, 3, "uint8")},            "non-empty"
%!     {f, uint8(ones(2, 2, 2))},            "H x W x 3"
%!     {f, {u}},                             "must end in .dcx"
%!     {f, int16(u)},                        "not int16"
%!     {f, complex(ones(2))},                "must be real"
%!     {f, cat(3, u, u, u), gray(4)},        "takes no MAP"
%!     {f, true(2), gray(2)},                "takes no MAP"
%!     {f, u, gray(4)},                      "uint8 IMG holds an index past the end of MAP"
%!     {f, uint16(u), gray(4)},              "uint16 IMG holds an index past the end of MAP"
%!     {f, single([1 5]), gray(4)},          "single indices must be integers from 1 to 4"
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
%!     {f, u, gray(16), "BitDepth", 2},      "must be 1, 4, 8, 24 or 32"
%!     {f, cat(3, u, u, u), "Alpha", u(1:3, :)}, "Alpha must be 4 x 4"
%!     {f, cat(3, u, u, u), "Alpha", double(u)}, "H x W uint8"
%!     {f, cat(3, u, u, u), "Alpha", u, "BitDepth", 24}, "32 with Alpha"
%!     {f, cat(3, u, u, u), "BitDepth", 32}, "32 with Alpha"
%!     {f, u, "Alpha", u},                   "needs an H x W x 3"
%!     {f, u, gray(16), "Alpha", u},         "needs an H x W x 3"
%!     {f, true(2), "BitDepth", 8},          "logical IMG must be 1"
%!     {f, cat(3, u, u, u), "BitDepth", 2},  "must be 1, 4, 8, 24 or 32"
%!     {f, cat(3, u, u, u), "BitDepth", 4, "Dither", "random"}, "Dither must be"
%!     {f, u, "Resolution", 0},              "from 1 to 65535"
%!     {f, u, "Resolution", [72 72.5]},      "from 1 to 65535"
%!     {f, u, "Resolution", [1 2 3]},        "[RX RY]"
%!     {f, u, "Compression", "lzw"},         "Compression must be \"rle\" or \"none\""
%!     {f, u, "Compression", 0},             "Compression must be"
%!     {f, u, "Padding", "odd"},             "Padding must be \"even\" or \"none\""
%!     {f, u, "Padding", 2},                 "Padding must be"
%!     {f, u, "Quality", 5},                 "unknown option 'Quality'"
%!     {f, u, "Resolution"},                 "pairs"
%!     {f, zeros(1, 65535, "uint8")},        "too large"
%!     {f, true(1, 65536)},                  "too large"
%!     {1, u},                               "FILENAME"
%!     {["ab"; "cd"], u},                    "FILENAME"
%!     {[f "\0x"], u},                       "NUL character"
%!     {u, f},                               "wrong order"
%!     {u, gray(4), f},                      "wrong order"
%!     {f, sparse(double(u))},               "IMG must be a full matrix, not sparse"
%!     {f, sparse(double(u) + 1), gray(16)}, "IMG must be a full matrix, not sparse"
%!     {f, u, sparse(gray(16))},             "MAP must be a full matrix, not sparse"
%!     {f, u, {}},                           "MAP must be an N x 3 colour map, not a cell"
%!     {x, {{}}},                            "page 1 is an empty cell array"
%!     {x, {u, {}}},                         "page 2 is an empty cell array"
%!     {x, {{u, {}}}},                       "MAP must be an N x 3 colour map, not a cell"
%!     {x, {{{}}}},                          "non-empty"
%!     {x, {u, sparse(double(u))}},          "page 2: IMG must be a full matrix"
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

## DCX: options shared by every page and a page's own, a single image as a
## one-page file, and refusals that name the page and touch nothing.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "a.DCX");
%!   u = uint8 (magic (4));
%!   pcxwrite (f, {u, {u, "Resolution", 300}, {u - 1, gray(16), "BitDepth", 4}}, "Resolution", 200);
%!   info = __telvane_pcxread__ (f, "info");
%!   assert ([info.XResolution], [200 300 200]);
%!   assert ([info.Planes], [1 1 4]);
%!   assert ([info.Offset](1), 4 * 5);                  # magic, 3 offsets, 0
%!   g = fullfile (d, "one.dcx");
%!   pcxwrite (g, u);
%!   assert (pcxread (g, "pages"), 1);
%!   old = bytes_of (f);
%!   cases = {
%!     {f, {u, {u - 1, gray(16)}, {int8(u), gray(16)}}}, "page 3: indices must be"
%!     {f, {u, {u, gray(16)}, {u - 1, gray(16)}}},   "page 2: uint8 IMG holds an index past the end of MAP (16 rows)"
%!     {f, {u, {u, "WriteMode", "append"}}},         "page 2: WriteMode applies to the whole file"
%!     {f, {}},                                      "1 to 1023 pages"
%!     {f, cell(1, 1024)},                           "1 to 1023 pages"
%!     {f, u, "WriteMode", "add"},                   "\"overwrite\" or \"append\""
%!     {fullfile(d, "x.pcx"), u, "WriteMode", "append"}, "PCX file holds one image"
%!     {fullfile(d, "x.pcx"), {u}},                  "must end in .dcx"
%!     {fullfile(d, "old.pcx.dcx"), u, "WriteMode", "append"}, ""
%!   };
%!   fid = fopen (fullfile (d, "old.pcx.dcx"), "w"); fwrite (fid, bytes_of (g)(13:end)); fclose (fid);
%!   cases{end, 2} = "Not a DCX file";
%!   for i = 1:rows (cases)
%!     msg = "";
%!     try
%!       pcxwrite (cases{i, 1}{:});
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     if (isempty (strfind (msg, cases{i, 2})) || any (msg == "\n"))
%!       error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!     endif
%!   endfor
%!   assert (bytes_of (f), old);
%!   assert (exist (fullfile (d, "x.pcx"), "file"), 0);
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

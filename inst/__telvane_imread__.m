## -*- texinfo -*-
## @deftypefn  {} {[@var{img}, @var{map}, @var{alpha}] =} __telvane_imread__ (@var{filename})
## @deftypefnx {} {[@dots{}] =} __telvane_imread__ (@var{filename}, @var{idx})
## @deftypefnx {} {[@dots{}] =} __telvane_imread__ (@dots{}, @var{param}, @var{value}, @dots{})
## The PCX reader that @code{imread} calls once @code{pkg load telvane} has
## registered it.  It gives what the host's own PCX reader gives for the
## same file:
## @itemize
## @item a 1-bit file: H x W logical and its 2-row colour map, the header
## palette's two colours (where the host's own reader gives black and
## white; a file that GraphicsMagick writes white first so reads with
## @code{[1 1 1; 0 0 0]}, as its bytes say);
## @item an 8-bit file whose pixels use only black and white (what the
## host's own @code{imwrite} writes of a black and white map): H x W logical,
## index not 0, and its 256-row map, as the host reads it (where white is
## not entry 1, @code{ind2rgb (@var{img} + 1, @var{map})} shows entry 1's
## colour: the logical image is the picture);
## @item three 8-bit planes that are all equal: H x W uint8 grey levels;
## @item an 8-bit file whose palette is the grey ramp (what @code{pcxwrite}
## and @code{imwrite} write of grey levels, and the host's own writer of
## @code{gray (256)}): H x W uint8 indices from 0 and the ramp, 256 x 3, as
## the host's own reader gives it (@code{pcxread} gives grey levels and an
## empty map); black and white pixels make it logical, as above;
## @item an 8-bit file without a palette: H x W uint8 grey levels and an
## empty map;
## @item every other form as @code{pcxread} reads it: uint8 indices from 0
## and the map, or H x W x 3 true colour.
## @end itemize
## (The host's own reader gives every file whose pixels' colours hold only
## the values 0 and 1 as logical, losing the colours of an indexed file of
## more than black and white and turning true colour into H x W x 3
## logical; this reads those as indices and map, or true colour.)
## A file whose first bytes are neither PCX nor DCX (a PNG file named
## @file{photo.pcx}) is read by the reader that stood in @code{imformats}
## before the package, as the host reads it.
## @var{alpha} is the alpha plane of a file with four 8-bit planes (cut to
## the same region) and empty for every other form.  A PCX file holds one
## image, a DCX file one per page: @var{idx} (alone, or as the
## @qcode{"Index"} or @qcode{"Frames"} option) is a page number, a vector of
## them, or @qcode{"all"}; several pages come as H x W x C x N (and
## @var{alpha} H x W x 1 x N, 255 for a page without one).  Every page asked
## for is checked, header and size against its bytes, before any is read;
## they must have one size, else the error names the first page that
## differs.  Pages of one size but different forms (class, colour map or
## planes) come as H x W x 3 x N uint8 true colour, each page in its own
## colours.  @qcode{"PixelRegion"}, @code{@{@var{rows}, @var{cols}@}} with
## each @code{[@var{start} @var{stop}]} or
## @code{[@var{start} @var{step} @var{stop}]}, gives those pixels of the
## whole image; a range that holds no pixel is refused.
## @seealso{pcxread, imread, imformats}
## @end deftypefn

function [img, map, alpha] = __telvane_imread__ (filename, varargin)

  if (nargin < 1)
    print_usage ();
  endif
  ## Content, not the name: what is neither PCX nor DCX goes to the reader
  ## that the package replaced.
  other = previous_entry (filename);
  if (! isempty (other))
    out = cell (1, max (nargout, 1));
    try
      [out{:}] = other.read (filename, varargin{:});
    catch err
      rethrow_printable (err);
    end_try_catch
    out(end+1:3) = {[]};
    [img, map, alpha] = out{1:3};
    return;
  endif
  args = varargin;
  ## imread (FILENAME, EXT, ...) and imread (FILENAME, IDX, ...).
  if (! isempty (args) && ischar (args{1}) && any (strcmpi (args{1}, {"pcx", "dcx"})))
    args(1) = [];
  endif
  if (! isempty (args) && isnumeric (args{1}))
    args = [{"Index"}, args];
  endif
  if (mod (numel (args), 2) != 0)
    error ("imread: PARAM/VALUE arguments must occur in pairs");
  endif
  frames = 1;
  region = {};
  for i = 1:2:numel (args)
    name = args{i};
    value = args{i+1};
    if (! ischar (name) || ! isrow (name))
      error ("imread: PARAM must be a string");
    endif
    switch (lower (name))
      case {"index", "frames"}
        if (ischar (value) && strcmpi (value, "all"))
          frames = "all";
        elseif (isnumeric (value) && ! isempty (value) && isreal (value)
                && all (value(:) == fix (value(:))) && all (value(:) >= 1))
          frames = double (value(:).');
        else
          error (["imread: %s must be \"all\" or page numbers from 1 (a PCX file ", ...
                  "holds one image, a DCX file one per page)"], name);
        endif
      case "pixelregion"
        region = pixel_region (value);
      otherwise
        error ("imread: invalid PARAMETER '%s'", printable_name (name));
    endswitch
  endfor

  if (ischar (frames) || numel (frames) > 1 || frames > 1)
    [img, map, alpha] = read_pages (filename, frames, region);
  else
    [img, map, alpha] = read_page (filename, 1, region);
  endif

endfunction

## The pages FRAMES ("all" or numbers) of FILENAME as H x W x C x N.
function [img, map, alpha] = read_pages (filename, frames, region)
  ## One open of the file: its page count, every page asked for checked,
  ## header and size against its bytes, before any memory is taken for the
  ## pages, and the pages read, stacked, when they have one form.
  asked = [];                              # "all": every page
  if (! ischar (frames))
    asked = frames;
  endif
  [count, h, img, map, alpha] = call_module ("imread", filename, "__telvane_pcxread__", filename,
                                             "images", struct ("Pages", asked));
  if (ischar (frames))
    frames = 1:count;
  elseif (any (frames > count))
    error ("imread: %s holds %s; page %d is past the last", printable_name (filename),
           {sprintf("%d images", count), "one image"}{1 + (count == 1)}, max (frames));
  endif
  sizes = [[h.Height]; [h.Width]];
  other = find (any (sizes != sizes(:, 1), 1), 1);
  if (! isempty (other))
    error (["imread: all pages must have the same size, but page %d is %d x %d ", ...
            "where page %d is %d x %d"], frames(other), sizes(:, other), frames(1), sizes(:, 1));
  endif
  n = numel (frames);
  if (! isempty (img))
    [img, alpha] = cut_page (img, alpha, region);
    return;
  endif
  ## Pages of different forms, a page at a time.
  [img, map, alpha] = read_page (filename, frames(1), region);
  rgb = false;
  if (n > 1)
    img(:, :, :, n) = img(1);
    if (! isempty (alpha))
      alpha = cat (4, alpha, repmat (uint8 (255), [size(alpha, 1), size(alpha, 2), 1, n - 1]));
    endif
  endif
  for k = 2:n
    [p, pmap, palpha] = read_page (filename, frames(k), region);
    if (! rgb && (! strcmp (class (p), class (img)) || size (p, 3) != size (img, 3)
                  || ! isequal (pmap, map)))
      ## Pages of different forms: true colour, each page in its own colours.
      first = img;
      img = zeros ([size(p, 1), size(p, 2), 3, n], "uint8");
      for j = 1:k-1
        img(:, :, :, j) = to_rgb (first(:, :, :, j), map);
      endfor
      clear first;
      rgb = true;
      map = [];
    endif
    if (rgb)
      img(:, :, :, k) = to_rgb (p, pmap);
    else
      img(:, :, :, k) = p;
    endif
    if (! isempty (palpha) && isempty (alpha))
      alpha = repmat (uint8 (255), [size(p, 1), size(p, 2), 1, n]);
    endif
    if (! isempty (palpha))
      alpha(:, :, 1, k) = palpha;
    endif
  endfor
endfunction

## A page in the host's classes as H x W x 3 uint8 true colour.
function rgb = to_rgb (img, map)
  if (islogical (img) && rows (map) > 2)
    ## Black and white in 8 bits: false is entry 0's colour, true the other.
    map = [map(1, :); 1 - map(1, :)];
  elseif (islogical (img) && isempty (map))
    map = [0 0 0; 1 1 1];
  endif
  if (! isempty (map))
    rgb = reshape (uint8 (round (map(double (img) + 1, :) * 255)), [size(img), 3]);
  elseif (size (img, 3) == 1)
    rgb = repmat (img, [1 1 3]);
  else
    rgb = img;
  endif
endfunction

## Page K of FILENAME in the host's classes, cut to REGION.
function [img, map, alpha] = read_page (filename, k, region)
  [img, map, alpha] = read_page_image ("imread", filename, struct ("Page", k, "HostClasses", true));
  [img, alpha] = cut_page (img, alpha, region);
endfunction

## The pages IMG (H x W x C x N) and their ALPHA as the host gives them, cut
## to REGION: three equal planes are grey levels.
function [img, alpha] = cut_page (img, alpha, region)
  if (size (img, 3) == 3 && isequal (img(:, :, 1, :), img(:, :, 2, :), img(:, :, 3, :)))
    img = img(:, :, 1, :);                 # what the host writes of grey levels
  endif
  if (! isempty (region))
    rr = region_index (region{1}, rows (img), "ROWS", "height");
    cc = region_index (region{2}, columns (img), "COLS", "width");
    img = img(rr, cc, :, :);
    if (! isempty (alpha))
      alpha = alpha(rr, cc, :, :);
    endif
  endif
endfunction

function region = pixel_region (value)
  if (! iscell (value) || numel (value) != 2)
    error ("imread: PixelRegion must be a 2-element cell array");
  endif
  region = value;
  names = {"ROWS", "COLS"};
  for k = 1:2
    v = value{k};
    if (! any (numel (v) == [2 3]))
      error ("imread: range for PixelRegion must be a 2 or 3 element vector");
    elseif (! isnumeric (v) || ! isreal (v) || any (! isfinite (v(:)))
            || any (v(:) != fix (v(:))) || any (v(:) < 1))
      error (["imread: %s for PixelRegion must be [START STOP] or ", ...
              "[START STEP STOP], whole numbers from 1"], names{k});
    elseif (v(1) > v(end))
      error ("imread: %s for PixelRegion is empty: START %d is past STOP %d",
             names{k}, v(1), v(end));
    endif
  endfor
endfunction

function idx = region_index (v, n, name, side)
  v = double (v);
  if (numel (v) == 2)
    idx = v(1):v(2);
  else
    idx = v(1):v(2):v(3);
  endif
  if (v(end) > n)
    error ("imread: end %s for PixelRegions option is larger than image %s", name, side);
  endif
endfunction

%!function f = write_pcx (varargin)
%!  f = [tempname() ".pcx"];
%!  pcxwrite (f, varargin{:});
%!endfunction

## The host's classes: 1 bit is logical with its map, equal planes are grey,
## the grey ramp is indices and the ramp (logical when black and white),
## indices keep their map.
%!test
%! mono = logical ([1 0 1 1; 0 0 1 0]);
%! idx = uint8 (mod (magic (4), 3));
%! grey = uint8 (magic (4) * 10);
%! map2 = [1 0 0; 0 0 1];
%! cases = {
%!   {mono},                            mono,                  [0 0 0; 1 1 1]
%!   {uint8(mono), map2, "BitDepth", 1}, mono,                 map2
%!   {grey},                            grey,                  gray(256)
%!   {255 * uint8(mono)},               mono,                  gray(256)
%!   {cat(3, grey, grey, grey)},        grey,                  []
%!   {cat(3, grey, grey, grey + 1)},    cat(3, grey, grey, grey + 1), []
%!   {idx, [map2; 0 1 0], "BitDepth", 4}, idx,                 [map2; 0 1 0; zeros(13, 3)]
%! };
%! for i = 1:rows (cases)
%!   f = write_pcx (cases{i, 1}{:});
%!   unwind_protect
%!     [img, map, alpha] = __telvane_imread__ (f);
%!   unwind_protect_cleanup
%!     unlink (f);
%!   end_unwind_protect
%!   assert ({img, map, alpha}, {cases{i, 2}, cases{i, 3}, []});
%! endfor

## Index, Frames and PixelRegion as the host takes them.
%!test
%! img = uint8 (reshape (0:41, 6, 7));
%! f = write_pcx (img);
%! unwind_protect
%!   assert (__telvane_imread__ (f, 1), img);
%!   assert (__telvane_imread__ (f, "pcx", "Frames", "all"), img);
%!   assert (__telvane_imread__ (f, "Index", [1 1]), cat (4, img, img));
%!   assert (__telvane_imread__ (f, "PixelRegion", {[2 4], [3 7]}), img(2:4, 3:7));
%!   assert (__telvane_imread__ (f, 1, "PixelRegion", {[1 2 6], [2 3 7]}), img(1:2:6, 2:3:7));
%!   cases = {
%!     {2},                               "holds one image"
%!     {"Frames", 0},                     "holds one image"
%!     {"Index", "some"},                 "holds one image"
%!     {"PixelRegion", {1, 2}},           "range for PixelRegion must be a 2 or 3 element vector"
%!     {"PixelRegion", {[5 2], [1 4]}},   "ROWS for PixelRegion is empty: START 5 is past STOP 2"
%!     {"PixelRegion", {[1 4], [3 1 2]}}, "COLS for PixelRegion is empty"
%!     {"PixelRegion", {[1 4], [0 2]}},   "whole numbers from 1"
%!     {"PixelRegion", [1 2]},            "2-element cell"
%!     {"PixelRegion", {[1 7], [1 2]}},   "larger than image height"
%!     {"PixelRegion", {[1 2], [1 8]}},   "larger than image width"
%!     {"PixelRegion", {[1 Inf], [1 2]}}, "START STOP"
%!     {"Quality", 5},                    "invalid PARAMETER 'Quality'"
%!     {"Frames"},                        "pairs"
%!   };
%!   for i = 1:rows (cases)
%!     msg = "";
%!     try
%!       __telvane_imread__ (f, cases{i, 1}{:});
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     if (! strncmp (msg, "imread: ", 8) || isempty (strfind (msg, cases{i, 2})))
%!       error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!error <imread: .*No such file or directory> __telvane_imread__ (tempname ())

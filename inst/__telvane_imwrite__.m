## -*- texinfo -*-
## @deftypefn  {} {} __telvane_imwrite__ (@var{img}, @var{filename}, @dots{})
## @deftypefnx {} {} __telvane_imwrite__ (@var{img}, @var{map}, @var{filename}, @dots{})
## The PCX writer that @code{imwrite} calls once @code{pkg load telvane} has
## registered it: converts what @code{imwrite} accepts to what
## @code{pcxwrite} writes, and takes the options that @code{imwrite} takes.
##
## Images: logical images become 1-bit files (of an H x W x 3 logical
## image, the first plane, as the host's own PCX writer does); uint16,
## uint32, single and double images become uint8 exactly as the host's own
## PCX writer makes them (see @code{pcxwrite}), uint8 stays.  With a colour
## map the image is indices: uint8 and uint16 from 0, single and double
## from 1.  A black and white map (1 or 2 rows) gives the 1-bit form, any
## other map the 8-bit form, as the host's own writer, unless
## @qcode{"BitDepth"} says otherwise.  Indices past the end of the
## map are black, with a warning, as the host's own writer makes them.  A
## map with values outside [0, 1] is refused, where the host's own writer
## writes 2 as 254/255.  Empty and sparse images and maps are refused in
## the host's words; complex, CMYK and
## multi-frame images (but to a DCX file) and other classes are refused.
##
## Options: @qcode{"BitDepth"}, @qcode{"Resolution"}, @qcode{"Dither"} and
## @qcode{"Padding"} as @code{pcxwrite} takes them (a true-colour image with a BitDepth of 8, 4
## or 1 is reduced to that many colours first).  @qcode{"Compression"} is
## checked as the host checks it: @qcode{"rle"} (the default) writes
## run-length lines, and @qcode{"none"} uncompressed ones, as does every
## other value the host takes (@qcode{"lzw"}, @qcode{"deflate"},
## @qcode{"jpeg"}, @dots{}), as the host's own PCX writer does with them.
## @qcode{"Quality"}, @qcode{"DelayTime"} (a scalar or one value per
## frame), @qcode{"DisposalMethod"} (likewise), @qcode{"LoopCount"} and
## @qcode{"Alpha"} (numeric, not logical, the image's size) are checked as
## the host checks them, in its words, and the first four otherwise
## mean nothing for a PCX file, as for the host's own PCX writer.  @qcode{"WriteMode"} @qcode{"overwrite"} is the
## default; @qcode{"append"} is refused, since a PCX file holds one image,
## but adds pages to a DCX file.
##
## A file named @file{.dcx} is a DCX file of PCX pages: an H x W x C x N
## @var{img} (and an H x W x 1 x N @qcode{"Alpha"}) writes N pages, and
## @qcode{"WriteMode"}, @qcode{"append"} adds them to the end of the file,
## keeping the pages it has.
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
  map = [];
  if (! ischar (varargin{1}))
    map = varargin{1};
    varargin(1) = [];
    if (isempty (varargin) || ! ischar (varargin{1}))
      print_usage ();
    endif
  endif
  filename = varargin{1};
  options = varargin(2:end);
  ## imwrite (img, name, "pcx", ...) names the format after the file: as
  ## the host's imwrite takes it, a string followed by pairs.
  dcx = numel (filename) >= 4 && strcmpi (filename(end-3:end), ".dcx");
  if (mod (numel (options), 2) == 1 && ischar (options{1}))
    options(1) = [];
  endif
  ## The host's own checks, in its order and its words.
  if (isempty (img))
    error ("imwrite: invalid empty image");
  elseif (issparse (img) || issparse (map))
    error ("imwrite: sparse images are not supported");
  endif
  [passed, bitdepth, alpha, append] = parse_options (options, dcx, img);
  ## Appending reads the file: one that is neither PCX nor DCX goes to the
  ## writer that the package replaced, as the host's own route takes it.
  if (append && ! isempty (previous_entry (filename, "dcx")))
    fmt = previous_entry (filename, "dcx");
    try
      fmt.write (img, varargin{:});
    catch err
      rethrow_printable (err);
    end_try_catch
    return;
  endif

  if (iscomplex (img))
    error ("imwrite: a complex IMG cannot be written to PCX; write real (IMG) or abs (IMG)");
  elseif (ndims (img) > 4 || (! dcx && size (img, 4) != 1))
    error ("imwrite: a PCX file holds one image, but IMG has %d frames",
           prod (size (img)(4:end)));
  endif
  ## A DCX file takes one page for each frame along the fourth dimension.
  pages = cell (1, size (img, 4));
  for k = 1:numel (pages)
    a = alpha;
    if (! isempty (alpha))
      a = alpha(:, :, :, k);
    endif
    pages{k} = page_arguments (img(:, :, :, k), map, a, bitdepth, passed);
  endfor
  if (dcx)
    write (filename, pages, "WriteMode", {"overwrite", "append"}{1 + append});
  else
    write (filename, pages{1}{:});
  endif

endfunction

## What pcxwrite takes after FILENAME for one image.
function args = page_arguments (img, map, alpha, bitdepth, passed)
  if (isempty (map))
    if (! any (size (img, 3) == [1 3]))
      error ("imwrite: a PCX IMG must be H x W or H x W x 3 (RGB), not with %d planes",
             size (img, 3));
    endif
    if (! islogical (img) && ! isempty (alpha))
      img = image_uint8 ("imwrite", img);
      if (size (img, 3) == 1)
        img = repmat (img, [1 1 3]);
      endif
      passed(end+(1:2)) = {"Alpha", image_uint8("imwrite", alpha, "Alpha")};
    endif
    args = [{img}, passed];
  else
    if (ndims (img) != 2)
      error ("imwrite: an indexed IMG must be H x W");
    endif
    ## Indices past the end of the map: black, with the host's warning.
    if (isnumeric (map) && columns (map) == 3 && ndims (map) == 2 && isnumeric (img))
      top = max (double (img(:))) + isinteger (img);
      if (top > rows (map) && top <= 256 && all (img(:) == fix (img(:))))
        warning ("imwrite: MAP has not enough colors.  Filling with black");
        map(end+1:top, :) = 0;
      endif
    endif
    ## A black and white map gives the 1-bit form; any other the 8-bit form,
    ## as the host's own writer.
    if (isempty (bitdepth) && isnumeric (map) && rows (map) <= 2)
      [~, bw] = check_map ("imwrite", map, 256);
      if (bw)
        passed(end+(1:2)) = {"BitDepth", 1};
      endif
    endif
    args = [{img, map}, passed];
  endif
endfunction

## pcxwrite, its errors told as imwrite's.
function write (varargin)
  try
    pcxwrite (varargin{:});
  catch err
    error (struct ("identifier", err.identifier,
                   "message", regexprep (err.message, '^pcxwrite: ', 'imwrite: ')));
  end_try_catch
endfunction

## The options pcxwrite takes, and what imwrite accepts for every format
## checked as the host's own imwrite checks it, in its words, for IMG's
## frames (its fourth dimension).
function [passed, bitdepth, alpha, append] = parse_options (options, dcx, img)
  passed = {};
  bitdepth = [];
  alpha = [];
  append = false;
  frames = size (img, 4);
  if (mod (numel (options), 2) != 0)
    error ("imwrite: no pair for all arguments (odd number left)");
  endif
  for i = 1:2:numel (options)
    name = options{i};
    value = options{i+1};
    if (! ischar (name) || ! isrow (name))
      error ("imwrite: PARAM must be a string");
    endif
    switch (lower (name))
      case "bitdepth"
        bitdepth = value;
        passed(end+(1:2)) = {name, value};
      case {"resolution", "dither", "padding"}
        passed(end+(1:2)) = {name, value};
      case "compression"
        if (! ischar (value))
          error ("imwrite: value for %s option must be a string", name);
        elseif (! any (strcmpi (value, {"none", "bzip", "fax3", "fax4", "jpeg", ...
                                        "lzw", "rle", "deflate"})))
          error ("imwrite: invalid compression '%s'", printable_name (lower (value)));
        endif
        ## The host's own PCX writer: run-length for "rle", else none.
        passed(end+(1:2)) = {"Compression", {"none", "rle"}{1 + strcmpi (value, "rle")}};
      case "quality"
        if (! isnumeric (value) || ! isscalar (value) || value < 0 || value > 100)
          error ("imwrite: value for %s option must be a scalar between 0 and 100", name);
        endif
      case "delaytime"
        if (! isnumeric (value))
          error ("imwrite: value for %s option must be numeric", name);
        elseif (! isscalar (value) && numel (value) != frames)
          error ("imwrite: value for %s must either be a scalar or the number of frames", name);
        elseif (any (value(:) * 100 < 0) || any (value(:) * 100 > 65535))
          error ("imwrite: value for %s must be between 0 and 655.35 seconds", name);
        endif
      case "disposalmethod"
        if (! ischar (value) && ! iscellstr (value))
          error ("imwrite: value for %s must be a string or cell array of strings", name);
        elseif (! iscell (value))
          value = {value};
        endif
        known = ismember (lower (value), {"donotspecify", "leaveinplace", ...
                                          "restorebg", "restoreprevious"});
        if (! all (known))
          error ("imwrite: unknown method %s for option %s",
                 printable_name (lower (value{find (! known, 1)})), name);
        elseif (! isscalar (value) && numel (value) != frames)
          error (["imwrite: if value %s is a cell array must have same length as ", ...
                  "number of frames"], name);
        endif
      case "loopcount"
        if (! isscalar (value) || ! isnumeric (value)
            || (! isinf (value) && (value < 0 || value > 65535)))
          error ("imwrite: value for %s must be Inf or between 0 and 65535", name);
        endif
      case "writemode"
        if (! ischar (value) || ! any (strcmpi (value, {"overwrite", "append"})))
          error ('imwrite: value for %s option must be "append" or "overwrite"', name);
        elseif (strcmpi (value, "append") && ! dcx)
          error (["imwrite: WriteMode \"append\": a PCX file holds one image; ", ...
                  "pages are appended to a .dcx file"]);
        endif
        append = strcmpi (value, "append");
      case "alpha"
        if (! isnumeric (value))
          error ("imwrite: value for %s option must be a numeric matrix", name);
        elseif (size (value, 3) != 1)
          error ("imwrite: 3rd dimension of matrix for %s must be singleton", name);
        elseif (ndims (value) > 4 || any (size (value)([1 2]) != size (img)([1 2]))
                || size (value, 4) != frames)
          error ("imwrite: matrix for %s must have same dimension as image", name);
        elseif (! isreal (value))
          error ("imwrite: the Alpha option of a PCX image must be real");
        elseif (issparse (value))
          error ("imwrite: sparse images are not supported");
        endif
        alpha = value;
      otherwise
        error ("imwrite: invalid PARAMETER '%s'", printable_name (name));
    endswitch
  endfor
endfunction

%!function [img, map] = write_read (varargin)
%!  f = [tempname() ".pcx"];
%!  unwind_protect
%!    __telvane_imwrite__ (varargin{1}, varargin{2:end-1}, f, varargin{end}{:});
%!    [img, map] = pcxread (f);
%!  unwind_protect_cleanup
%!    if (exist (f, "file"))
%!      unlink (f);
%!    endif
%!  end_unwind_protect
%!endfunction

## Classes, maps and the options that mean nothing for PCX.
%!test
%! grey = uint8 (magic (4) * 10);
%! mono = logical ([1 0 1; 0 0 1]);
%! idx = uint8 ([0 1; 1 0]);
%! map2 = [1 0 0; 0 0 1];
%! map3 = [map2; 0 1 0];
%! cases = {
%!   {grey, {}},                                  grey,          []
%!   {double(grey) / 255, {"Quality", 10}},       grey,          []
%!   {single(grey) / 255, {"Compression", "none"}}, grey,        []
%!   {grey, {"Compression", "jpeg"}},             grey,          []
%!   {uint16(grey) * 257, {"WriteMode", "overwrite"}}, grey,     []
%!   {cat(3, mono, ! mono, mono), {"LoopCount", 3, "DelayTime", 1}}, mono, []
%!   {idx, map2, {}},                             idx,           [map2; zeros(254, 3)]
%!   {idx, map2, {"BitDepth", 1}},                idx,           map2    # 1 bit, as asked
%!   {idx, [1 1 1; 0 0 0], {}},                   ! idx,         []      # 1 bit, bit 1 white
%!   {idx(1), [0 0 0], {}},                       false,         []
%!   {uint16(idx), map3, {"DisposalMethod", "restoreBG"}}, idx,  [map3; zeros(253, 3)]
%!   {single(idx) + 1, map3, {"pcx"}},            idx,           [map3; zeros(253, 3)]
%!   {idx + 2, map2, {}},                         idx + 2,       [map2; zeros(254, 3)] # past the map
%! };
%! warning ("off", "all", "local");
%! for i = 1:rows (cases)
%!   [img, map] = write_read (cases{i, 1}{:});
%!   assert ({img, map}, cases(i, 2:3));
%! endfor

## Compression: the encoding byte the host's own PCX writer gives each value.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   for [want, value] = struct ("rle", 1, "RLE", 1, "none", 0, "lzw", 0, "deflate", 0, "fax4", 0)
%!     for args = {{uint8(magic(4))}, {magic(4) > 8}, {uint8(magic(4)) - 1, gray(16)}}
%!       __telvane_imwrite__ (args{1}{:}, f, "Compression", value);
%!       fid = fopen (f, "r");
%!       b = fread (fid, 3, "uint8=>double");
%!       fclose (fid);
%!       if (b(3) != want)
%!         error ("Compression %s: encoding %d, not %d", value, b(3), want);
%!       endif
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

%!test
%! g = uint8 (magic (3));
%! cases = {
%!   {g, {"Alpha", "x"}},            "Alpha"
%!   {g, {"WriteMode", "append"}},   "append"
%!   {g, {"WriteMode", "x"}},        "\"append\" or \"overwrite\""
%!   {g, {"Quality", 500}},          "between 0 and 100"
%!   {g, {"Compression", "foo"}},    "invalid compression"
%!   {g, {"LoopCount", -1}},         "LoopCount"
%!   {g, {"DisposalMethod", "x"}},   "DisposalMethod"
%!   {g, {"Foo", 1}},                "invalid PARAMETER 'Foo'"
%!   {g, {1, "Quality", 5}},         "odd number left"
%!   {g, {"Alpha", true(3)}},        "value for Alpha option must be a numeric matrix"
%!   {g, {"Alpha", uint8(magic(4))}}, "matrix for Alpha must have same dimension as image"
%!   {g, {"DelayTime", [1 2]}},      "value for DelayTime must either be a scalar or the number of frames"
%!   {g, sparse(gray(9)), {}},       "sparse images are not supported"
%!   {complex(double(g)), {}},       "complex"
%!   {sparse(double(g)), {}},        "sparse images are not supported"
%!   {int16(g), {}},                 "not int16"
%!   {repmat(g, [1 1 4]), {}},       "4 planes"
%!   {repmat(g, [1 1 1 2]), {}},     "2 frames"
%!   {uint8([]), {}},                "empty"
%!   {int8(g), gray(9), {}},         "not int8"
%!   {uint16(300), gray(9), {}},     "uint16 IMG holds an index past the end of MAP"
%! };
%! for i = 1:rows (cases)
%!   msg = "";
%!   try
%!     write_read (cases{i, 1}{:});
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   if (! strncmp (msg, "imwrite: ", 9) || isempty (strfind (msg, cases{i, 2})))
%!     error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!   endif
%! endfor

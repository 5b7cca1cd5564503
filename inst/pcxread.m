## -*- texinfo -*-
## @deftypefn  {} {@var{img} =} pcxread (@var{filename})
## @deftypefnx {} {[@var{img}, @var{map}] =} pcxread (@var{filename})
## @deftypefnx {} {[@var{img}, @var{map}, @var{alpha}] =} pcxread (@var{filename})
## @deftypefnx {} {[@dots{}] =} pcxread (@var{filename}, @var{page})
## @deftypefnx {} {@var{n} =} pcxread (@var{filename}, "pages")
## Read the PCX image @var{filename}, or page @var{page} (from 1, the
## default) of the DCX file @var{filename}.
##
## A DCX file (the multi-page container that fax software writes) holds up
## to 1023 PCX pages behind a table of their offsets, each read as a PCX
## file; a PCX file is one page.  @code{pcxread (@var{filename}, "pages")}
## gives the number of pages from the table alone.  The table is checked
## before any page is read: offsets outside the file, pages that overlap or
## are out of order, a table without its closing zero or with more than 1023
## entries are each refused with one line; a malformed page is refused with
## a line that names it (@qcode{"DCX page 3: PCX image data ends after 37 of
## 100 rows"}).
##
## What each form reads as:
## @table @asis
## @item 1 bit, 1 plane, black and white (or an empty header palette)
## H x W logical, @code{false} black and @code{true} white; empty
## @var{map}.  This is what @code{pcxwrite} writes of a logical image.
## @item 1 bit, 1 plane, any other two colours
## H x W uint8 indices from 0 and the 2 x 3 @var{map}.
## @item 1-bit planes (2 to 4), 2 and 4 bits packed
## H x W uint8 indices from 0 and the 4-, 8- or 16-colour @var{map} from
## the header palette (the format's standard 16 colours when it is empty).
## @item 8 bits, 1 plane, with the grey-ramp palette or none
## H x W uint8 grey levels; empty @var{map}.  (In the grey ramp, entry
## @var{k} is grey level @var{k}: what @code{pcxwrite} writes of grey
## levels.)
## @item 8 bits, 1 plane, with any other palette
## H x W uint8 indices from 0 and the 256 x 3 @var{map}.
## @item 8 bits, 3 planes
## H x W x 3 uint8 true colour; empty @var{map}.
## @item 8 bits, 4 planes
## The same, and the fourth plane as @var{alpha}, H x W uint8 (empty for
## every other form, as @code{imread} gives it).
## @end table
##
## @var{map} is N x 3 doubles in [0, 1], as @code{imread} gives colour
## maps, so @code{pcxwrite} writes back what was read: logical stays
## logical, grey stays grey, indices and map stay indices and map.
## Run-length encoded and uncompressed files are read.  (@code{imread}
## through the package gives the host's own classes, which differ in four
## places: a 1-bit file is logical with its 2-row map, an 8-bit file whose
## pixels are only black and white is logical with its 256-row map, an
## 8-bit file with the grey-ramp palette is uint8 indices with the ramp as
## its 256 x 3 map, and three equal planes are grey levels.)  A black and white image is
## made here, @code{false (@var{h}, @var{w})}, and filled in place by the
## module, so reading it takes one image's worth of memory, not two.
##
## The header's 16-colour palette is read as its writer meant it; entries
## count from 0 and entry @var{k} is header bytes 16 + 3@var{k} to 18 +
## 3@var{k}:
## @enumerate
## @item A 1-bit file with palette info (bytes 68-69) 0, entry 1 black and
## entry 0 not black holds old display-adapter settings: colour 0 is black
## and colour 1 the standard colour numbered by the high four bits of byte 16.
## (Current writers put palette info 1 in their files.)
## @item A 2-bit file whose entries 2 and 3 are all zero and whose bytes 16-21
## are not holds adapter settings too: colour 0 is the standard colour
## numbered by the high four bits of byte 16, colours 1-3 are green, red and
## brown, or cyan, magenta and light grey when bit 6 of byte 19 is set, each
## bright when its bit 2 is set.
## @item A palette whose entries are all zero gives black and white at 1 bit
## and the standard colours otherwise.
## @item A version 3 or 4 file (no palette information) with more than 2
## colours whose entry 0 is not black takes the standard colours; a palette
## there that starts at black is kept.
## @item Otherwise the entries are the colours.
## @end enumerate
## The standard 16 colours are 000000 0000AA 00AA00 00AAAA AA0000 AA00AA
## AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF.
##
## A malformed file raises one line that says what is wrong with it (for
## example @qcode{"PCX image data ends after 37 of 100 rows"}); sizes in the
## header are checked against what the file can hold before any memory is
## taken.  A trailing palette that was cut short (the marker byte 12 after
## the image data, after any gap, and fewer than 768 bytes behind it) is
## refused.  A leading @samp{~} in @var{filename} is expanded.
## @code{pcxinfo} gives the header's own fields.
##
## Example:
##
## @example
## @group
## pcxwrite ("checks.pcx", uint8 (mod ((1:64) + (1:48)', 16)), jet (16), "BitDepth", 4);
## [img, map] = pcxread ("checks.pcx");   # uint8 indices from 0
## imshow (img, map);
## @end group
## @end example
## @seealso{pcxwrite, pcxinfo, imread, imfinfo}
## @end deftypefn

function [img, map, alpha] = pcxread (filename, page = 1)

  if (nargin < 1 || nargin > 2)
    print_usage ();
  endif
  filename = check_filename ("pcxread", filename);
  count = ischar (page) && isrow (page) && strcmpi (page, "pages");
  if (! count && ! (isnumeric (page) && isscalar (page) && isreal (page)
                    && page == fix (page) && page >= 1))
    error ("pcxread: PAGE must be a whole number from 1, or \"pages\"");
  endif
  if (count)
    img = call_module ("pcxread", filename, "__telvane_pcxread__", filename, "pages");
    return;
  endif
  [img, map, alpha] = read_page_image ("pcxread", filename, struct ("Page", double (page)));

endfunction

%!function f = write_file (bytes)
%!  f = [tempname() ".pcx"];
%!  fid = fopen (f, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

%!function b = header (bits, planes, w, h, bpl, encoding)
%!  b = zeros (1, 128);
%!  b(1:4) = [10 5 encoding bits];
%!  b(9:12) = [mod(w - 1, 256), floor((w - 1) / 256), mod(h - 1, 256), floor((h - 1) / 256)];
%!  b(13:16) = [72 0 72 0];
%!  b(66) = planes;
%!  b(67:68) = [mod(bpl, 256), floor(bpl / 256)];
%!  b(69) = 1;
%!endfunction

## Every form the writer makes reads back to what was written, and writing
## what was read gives the same pixels again.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   rand ("seed", 3);
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   map2 = [204 26 26; 26 51 230] / 255;
%!   idx = uint8 (mod ((1:37) + 3 * (1:21)', 16));
%!   rgb = uint8 (rand (19, 23, 3) * 255);
%!   grey = uint8 (rand (17, 31) * 255);
%!   mono = rand (13, 41) > 0.5;
%!   cases = {
%!     {idx, map16},                         idx,           [map16; zeros(240, 3)]
%!     {idx, map16, "BitDepth", 4},          idx,           map16
%!     {uint8(mono), map2, "BitDepth", 1},   uint8(mono),   map2
%!     {uint8(mono), gray(2), "BitDepth", 1}, mono,         []   # the same bytes as logical
%!     {mono},                               mono,          []
%!     {grey},                               grey,          []
%!     {idx, gray(256)},                     idx,           []   # the grey ramp
%!     {rgb},                                rgb,           []
%!   };
%!   for i = 1:rows (cases)
%!     pcxwrite (f, cases{i, 1}{:});
%!     [img, map] = pcxread (f);
%!     assert (img, cases{i, 2});
%!     assert (map, cases{i, 3}, 1e-12);
%!     pcxwrite (f, img, map);                  # in 8 bits when there is a map
%!     [img2, map2b] = pcxread (f);
%!     assert (img2, img);
%!     assert (map2b(1:rows (map), :), map, 1e-12);
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## Four 8-bit planes: the fourth is alpha, apart from the colours.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   rand ("seed", 7);
%!   rgb = uint8 (rand (9, 14, 3) * 255);
%!   a = uint8 (rand (9, 14) * 255);
%!   a(1:3, :) = 255;
%!   pcxwrite (f, rgb, "Alpha", a);
%!   [img, map, alpha] = pcxread (f);
%!   assert (img, rgb);
%!   assert (isempty (map));
%!   assert (alpha, a);
%!   pcxwrite (f, rgb);
%!   [~, ~, alpha] = pcxread (f);
%!   assert (alpha, []);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## Malformed files: one line each, and the host goes on.
%!test
%! good = header (8, 1, 4, 4, 4, 1);
%! body = repmat ([193 200], 1, 16);
%! cases = {
%!   uint8([]),                               "Not a PCX file"
%!   good(1:100),                             "Not a PCX file"
%!   [good], "ends after 0 of 4 rows"
%!   [good body(1:16)],                       "ends after 2 of 4 rows"
%!   [good body 12 1:100],                    "palette is cut short"
%!   [good body zeros(1, 30) 12 1:767],       "palette is cut short"
%!   [header(8, 1, 65535, 65535, 65535, 1) body], "larger image than the file"
%!   [header(8, 1, 4, 4, 4, 1)(1:8) 0 0 0 0 header(8, 1, 4, 4, 4, 1)(13:end) body], ""
%!   [header(8, 1, 4, 4, 0, 1) body],         "bytes per line"
%!   [header(8, 1, 4, 4, 2, 1) body],         "bytes per line"
%!   [header(3, 1, 4, 4, 4, 1) body],         "known form"
%!   [header(8, 0, 4, 4, 4, 1) body],         "known form"
%!   [header(1, 5, 4, 4, 4, 1) body],         "known form"
%!   [header(8, 1, 4, 4, 4, 2) body],         "encoding"
%!   [uint8("GIF89a") zeros(1, 200)],         "Not a PCX file"
%! };
%! inverted = good; inverted(5:8) = [9 0 9 0];
%! cases(end+1, :) = {[inverted body], "window is inverted"};
%! for i = 1:rows (cases)
%!   f = write_file (cases{i, 1});
%!   unwind_protect
%!     try
%!       pcxread (f);
%!       msg = "";
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!   unwind_protect_cleanup
%!     unlink (f);
%!   end_unwind_protect
%!   if (isempty (cases{i, 2}))
%!     assert (msg, "");                          # a 1 x 1 window reads
%!   elseif (isempty (strfind (msg, cases{i, 2})) || any (msg == "\n"))
%!     error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!   endif
%! endfor
%!error <No such file or directory> pcxread (tempname ())
%!error <Is a directory> pcxread (tempdir ())
%!error <NUL character> pcxread ("a\0b")
%!error <Invalid call> pcxread ()
%!error <PAGE must be> pcxread ("x.dcx", 0)
%!error <PAGE must be> pcxread ("x.dcx", "info")

## DCX: every page as written, the count, and a page past the last.
%!test
%! f = [tempname() ".dcx"];
%! unwind_protect
%!   grey = uint8 (magic (5));
%!   rgb = uint8 (reshape (1:60, 4, 5, 3));
%!   pcxwrite (f, {grey, rgb, {uint8([0 1; 1 0]), [1 0 0; 0 0 1], "BitDepth", 1}});
%!   assert (pcxread (f, "pages"), 3);
%!   assert (pcxread (f), grey);
%!   assert (pcxread (f, 2), rgb);
%!   [img, map] = pcxread (f, 3);
%!   assert (img, uint8 ([0 1; 1 0]));
%!   assert (map, [1 0 0; 0 0 1]);
%!   fail ("pcxread (f, 4)", "Page 4 asked for, but the file has 3 pages");
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

## Hostile DCX tables and pages: one line each, naming the page when a page
## is at fault.
%!test
%! page = [header(8, 1, 2, 2, 2, 1) 194 7 194 8];    # a whole 2 x 2 page
%! le32 = @(v) [mod(v, 256), mod(floor(v / 256), 256), mod(floor(v / 65536), 256), floor(v / 16777216)];
%! mg = le32 (hex2dec ("3ADE68B1"));
%! two = @(a, b) [mg le32(a) le32(b) le32(0)];
%! cases = {
%!   [mg le32(0) page],                       "has no pages"
%!   [mg le32(12) le32(12)],                  "no terminating zero"
%!   [mg le32(8) le32(0) page],               "outside the file's pages"
%!   [mg le32(12) le32(0) page],              ""
%!   [mg le32(1e6) le32(0) page],             "outside the file's pages"
%!   [two(16, 16) page page],                    "overlap or are out of order"
%!   [two(16 + 132, 16) page page],              "overlap or are out of order"
%!   [two(16, 16 + 132) page page],              ""
%!   [two(16, 16 + 132) page page(1:130)],       "DCX page 2: PCX image data ends after 1 of 2 rows"
%!   [two(16, 16 + 100) page page],              "DCX page 1: Not a PCX file"
%!   [mg repmat(le32(4100), 1, 1024) page],   "more than 1023 pages"
%! };
%! for i = 1:rows (cases)
%!   f = write_file (cases{i, 1});
%!   unwind_protect
%!     try
%!       for k = 1:pcxread (f, "pages")
%!         pcxread (f, k);
%!       endfor
%!       msg = "";
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!   unwind_protect_cleanup
%!     unlink (f);
%!   end_unwind_protect
%!   if (isempty (cases{i, 2}))
%!     assert (msg, "");
%!   elseif (isempty (strfind (msg, cases{i, 2})) || any (msg == "\n"))
%!     error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!   endif
%! endfor

## -*- texinfo -*-
## @deftypefn {} {@var{info} =} pcxinfo (@var{filename})
## The PCX header of @var{filename}, as the file holds it; for a DCX file
## (PCX pages behind a table), an N x 1 struct array, one element per page
## (as @code{imfinfo} gives the pages of every multi-page file).
##
## @var{info} is a struct of doubles with the fields:
## @table @asis
## @item Width, Height
## The image size in pixels (from the header's window).
## @item BitsPerPixel, Planes
## The form: 1, 2, 4 or 8 bits per pixel in each of 1 to 4 planes
## (for example 1 x 1 black and white, 1 x 4 sixteen colours, 8 x 1
## 256 colours or grey levels, 8 x 3 true colour).
## @item BytesPerLine
## Bytes of each plane's line, padding included.
## @item Version
## The format version byte (0, 2, 3, 4 or 5).
## @item Encoding
## 1 for run-length, 0 for uncompressed.
## @item PaletteInfo
## The header's palette-type word (1 colour, 2 grey; 0 when not set).
## @item XResolution, YResolution
## Dots per inch, as the header gives them.
## @item Colors
## Entries in the colour map that @code{pcxread} gives (0 for grey levels
## without a palette and for true colour).
## @item Channels
## 1, or 3 for true colour.
## @item FileSize
## The size of the file in bytes.
## @item Offset
## Where the page starts in the file: 0 for a PCX file.
## @item HeaderPalette
## The header's 16-colour palette, 16 x 3 in [0, 1], the bytes as the file
## holds them.
## @item PaletteKind
## What the colour map that @code{pcxread} reads with is:
## @qcode{"blackwhite"} (two colours, black then white: read as logical),
## @qcode{"greyramp"} (256 entries, entry @var{k} grey level @var{k}: read
## as grey levels), @qcode{"colours"} (any other map: read as indices and
## map) or @qcode{"none"} (grey levels without a palette, or true colour).
## @end table
##
## A file that is not a readable PCX image raises one line naming
## @var{filename}, as @code{pcxread} does; that includes a trailing palette
## cut short, which @code{pcxread} and @code{imfinfo} refuse too.  @code{imfinfo} gives the fields
## it gives for every format; this gives what only PCX has.
## @seealso{pcxread, imfinfo}
## @end deftypefn

function info = pcxinfo (filename)

  if (nargin != 1)
    print_usage ();
  endif
  filename = check_filename ("pcxinfo", filename);
  info = call_module ("pcxinfo", filename, "__telvane_pcxread__", filename, "info");

endfunction

%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   map = [1 0 0; 0 0 1; 0.2 0.4 0.6];
%!   pcxwrite (f, uint8 (mod (magic (5), 3)), map, "BitDepth", 4, "Resolution", [300 150]);
%!   info = pcxinfo (f);
%!   assert (fieldnames (info)', {"Width", "Height", "BitsPerPixel", "Planes", ...
%!           "BytesPerLine", "Version", "Encoding", "PaletteInfo", "XResolution", ...
%!           "YResolution", "Colors", "Channels", "FileSize", "Offset", "HeaderPalette", ...
%!           "PaletteKind"});
%!   assert ([info.Width, info.Height, info.BitsPerPixel, info.Planes, info.BytesPerLine, ...
%!            info.Version, info.Encoding, info.XResolution, info.YResolution, ...
%!            info.Colors, info.Channels, info.FileSize],
%!           [5, 5, 1, 4, 2, 5, 1, 300, 150, 16, 1, stat(f).size]);
%!   assert (info.HeaderPalette(1:4, :), [round(map * 255) / 255; 0 0 0], 1e-12);
%!   pcxwrite (f, uint8 (cat (3, magic (3), magic (3), magic (3))));
%!   info = pcxinfo (f);
%!   assert ([info.BitsPerPixel, info.Planes, info.Colors, info.Channels], [8 3 0 3]);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!test
%! ## A DCX file: one element per page, each with its own header palette.
%! f = [tempname() ".dcx"];
%! unwind_protect
%!   map = [1 0 0; 0 0 1];
%!   pcxwrite (f, {{uint8([0 1]), map, "BitDepth", 4}, uint8(magic (3))});
%!   info = pcxinfo (f);
%!   assert (size (info), [2 1]);
%!   assert ([info.Width; [info.Offset] > 0], [2 3; 1 1]);
%!   assert (info(1).HeaderPalette(1:2, :), map);
%!   assert (info(2).HeaderPalette, zeros (16, 3));
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
## The palette's kind, as pcxread reads each form; a trailing palette cut
## short is refused as pcxread refuses it.
%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   cases = {
%!     {logical([1 0; 0 1])},                            "blackwhite"
%!     {uint8([1 0; 0 1]), [1 0 0; 0 0 1], "BitDepth", 1}, "colours"
%!     {uint8(magic(4))},                                 "greyramp"
%!     {uint8(magic(4)), jet(256)},                       "colours"
%!     {uint8(cat(3, magic(4), magic(4), magic(4)))},     "none"
%!   };
%!   for i = 1:rows (cases)
%!     pcxwrite (f, cases{i, 1}{:});
%!     assert (pcxinfo (f).PaletteKind, cases{i, 2});
%!   endfor
%!   fid = fopen (f, "w");
%!   fwrite (fid, [10 5 1 8 0 0 0 0 3 0 0 0 zeros(1, 53) 1 4 0 1 zeros(1, 59), 196 7, 12 1:100]);
%!   fclose (fid);
%!   for call = {@pcxinfo, @pcxread}
%!     msg = "";
%!     try
%!       call{1} (f);
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     assert (! isempty (strfind (msg, "palette is cut short")), msg);
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
## A name with a newline still gives one line.
%!test
%! f = [tempname() "\nx.pcx"];
%! try
%!   pcxinfo (f);
%! catch err
%!   assert (! any (err.message == "\n"));
%!   assert (! isempty (strfind (err.message, '\nx.pcx')));
%! end_try_catch
%!error <pcxinfo: .*No such file or directory> pcxinfo (tempname ())
%!error <NUL character> pcxinfo ("a\0b")
%!error <Invalid call> pcxinfo ()

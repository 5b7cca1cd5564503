## -*- texinfo -*-
## @deftypefn {} {@var{info} =} pcxinfo (@var{filename})
## The PCX header of @var{filename}, as the file holds it; for a DCX file
## (PCX pages behind a table), a 1 x N struct array, one element per page.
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
## The header's 16-colour palette, 16 x 3 in [0, 1].
## @end table
##
## A file that is not a readable PCX image raises one line naming
## @var{filename}, as @code{pcxread} does.  @code{imfinfo} gives the fields
## it gives for every format; this gives what only PCX has.
## @seealso{pcxread, imfinfo}
## @end deftypefn

function info = pcxinfo (filename)

  if (nargin != 1)
    print_usage ();
  endif
  [filename, shown] = check_filename ("pcxinfo", filename);
  info = call_module ("pcxinfo", filename, "__telvane_pcxread__", filename, "info");
  fid = fopen (filename, "r");
  if (fid < 0)
    error ("pcxinfo: %s: cannot be opened again", shown);
  endif
  unwind_protect
    for k = 1:numel (info)
      fseek (fid, info(k).Offset + 16, SEEK_SET);
      info(k).HeaderPalette = reshape (fread (fid, 48, "uint8=>double"), 3, 16).' / 255;
    endfor
  unwind_protect_cleanup
    fclose (fid);
  end_unwind_protect

endfunction

%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   map = [1 0 0; 0 0 1; 0.2 0.4 0.6];
%!   pcxwrite (f, uint8 (mod (magic (5), 3)), map, "BitDepth", 4, "Resolution", [300 150]);
%!   info = pcxinfo (f);
%!   assert (fieldnames (info)', {"Width", "Height", "BitsPerPixel", "Planes", ...
%!           "BytesPerLine", "Version", "Encoding", "PaletteInfo", "XResolution", ...
%!           "YResolution", "Colors", "Channels", "FileSize", "Offset", "HeaderPalette"});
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
%!   assert (size (info), [1 2]);
%!   assert ([info.Width; [info.Offset] > 0], [2 3; 1 1]);
%!   assert (info(1).HeaderPalette(1:2, :), map);
%!   assert (info(2).HeaderPalette, zeros (16, 3));
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!error <pcxinfo: .*No such file or directory> pcxinfo (tempname ())
%!error <NUL character> pcxinfo ("a\0b")
%!error <Invalid call> pcxinfo ()

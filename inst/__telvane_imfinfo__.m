## -*- texinfo -*-
## @deftypefn {} {@var{info} =} __telvane_imfinfo__ (@var{filename})
## The PCX file as @code{imfinfo} reports it once @code{pkg load telvane}
## has registered it: the fields the host's @code{imfinfo} gives for every
## format, in its order and with its types, so that the structs of PCX and
## other files concatenate.
##
## Filename is absolute; FileModDate is in local time, as the host
## gives it (@qcode{" 2-Jan-2027 20:17:15"}, the day padded with a space); FormatVersion is the format's version
## byte as a char (@qcode{"5"}, where the host's own route gives
## @qcode{""}); BitDepth is 1 for what reads as logical (1-bit files, 8-bit files whose pixels are black and white) and 8 for
## every other form, as the host counts it; ColorType is what
## @code{imread} gives (@qcode{"indexed"}, @qcode{"grayscale"} or
## @qcode{"truecolor"}: a file with the grey-ramp palette is
## @qcode{"indexed"}, as the host reads it); Colormap is the map of an indexed image;
## Compression is @qcode{"rle"} or @qcode{"none"} (the host's own route
## gives @qcode{"undefined"}); XResolution and
## YResolution are the header's dots per inch.  Every field comes from the
## headers, the page table and a run through each page's body one row at
## a time, so the memory it takes is a page's bytes, never its pixels.  Fields that PCX has no
## room for take the host's values for such files.  @code{pcxinfo} gives the
## PCX header itself (planes, bytes per line, encoding, palettes).  A DCX
## file gives one element for each page (N x 1, as the host gives the
## frames of a multi-page file), with Format @qcode{"DCX"}.  A file whose
## first bytes are neither PCX nor DCX is described by the reader that stood
## in @code{imformats} before the package, as the host describes it.
## @seealso{pcxinfo, pcxread, imfinfo, imformats}
## @end deftypefn

function info = __telvane_imfinfo__ (filename, varargin)

  if (nargin < 1 || ! ischar (filename) || ! isrow (filename))
    print_usage ();
  endif
  filename = make_absolute_filename (check_filename ("imfinfo", filename));
  ## Content, not the name: what is neither PCX nor DCX goes to the reader
  ## that the package replaced.
  other = previous_entry (filename);
  if (! isempty (other))
    try
      info = other.info (filename, varargin{:});
    catch err
      rethrow_printable (err);
    end_try_catch
    return;
  endif
  ## The header, the page table and a run through each page's body one row
  ## at a time: never the image.
  h = call_module ("imfinfo", filename, "__telvane_pcxread__", filename, "info",
                   struct ("HostClasses", true));
  [st, status] = stat (filename);
  moddate = "";
  if (status == 0)
    ## The host's own format: the day of the month padded with a space.
    moddate = strftime ("%e-%b-%Y %H:%M:%S", localtime (st.mtime));
  endif
  ## One element for each page of a DCX file, N x 1 as the host gives the
  ## frames of a multi-page file.
  for k = numel (h):-1:1
    info(k, 1) = page_info (h(k), filename, moddate);
  endfor

endfunction

## BitDepth, ColorType and Colormap are what imread gives: 1 for what reads
## as logical, as the host counts it (1-bit files and 8-bit ones whose
## pixels are black and white), "indexed" with a map.
function info = page_info (h, filename, moddate)
  compression = {"none", "rle"}{(h.Encoding != 0) + 1};
  info = struct ("Filename", filename, "FileModDate", moddate,
                 "FileSize", h.FileSize, "Format", {"PCX", "DCX"}{1 + (h.Offset > 0)},
                 "FormatVersion", sprintf ("%d", h.Version),
                 "Width", h.Width, "Height", h.Height, "BitDepth", h.BitDepth,
                 "ColorType", h.ColorType, "DelayTime", 0, "DisposalMethod", "",
                 "LoopCount", 0, "ByteOrder", "undefined", "Gamma", 0,
                 "Chromaticities", zeros (1, 0), "Comment", "", "Quality", 75,
                 "Compression", compression, "Colormap", h.Colormap, "Orientation", 1,
                 "ResolutionUnit", "Inch", "XResolution", h.XResolution,
                 "YResolution", h.YResolution, "Software", "", "Make", "",
                 "Model", "", "DateTime", "", "ImageDescription", "",
                 "Artist", "", "Copyright", "", "DigitalCamera", struct (),
                 "GPSInfo", struct ());
endfunction

%!test
%! f = [tempname() ".pcx"];
%! unwind_protect
%!   map = [1 0 0; 0 0 1; 0 1 0];
%!   cases = {
%!     {logical([1 0; 0 1])},               1, "indexed",   [0 0 0; 1 1 1]
%!     {uint8([1 2; 0 1]), map, "BitDepth", 4}, 8, "indexed", [map; zeros(13, 3)]
%!     {uint8(magic(3))},                   8, "indexed",   gray(256)   # the grey ramp
%!     {uint8(255 * (magic(3) > 4))},       1, "indexed",   gray(256)   # and black and white
%!     {uint8(cat(3, magic(3), magic(3), magic(3)))}, 8, "grayscale", []
%!     {uint8(cat(3, magic(3), magic(3), 2 * magic(3)))}, 8, "truecolor", []
%!   };
%!   for i = 1:rows (cases)
%!     pcxwrite (f, cases{i, 1}{:}, "Resolution", [300 150]);
%!     info = __telvane_imfinfo__ (f);
%!     assert ({info.BitDepth, info.ColorType, info.Colormap},
%!             {cases{i, 2}, cases{i, 3}, cases{i, 4}});
%!     assert ({info.Width, info.Height, info.XResolution, info.YResolution},
%!             {columns(cases{i, 1}{1}), rows(cases{i, 1}{1}), 300, 150});
%!   endfor
%!   assert ({info.Filename, info.Format, info.FormatVersion, info.FileSize, info.Compression},
%!           {f, "PCX", "5", stat(f).size, "rle"});
%!   ## A day from 1 to 9, in a zone far from UTC: the host's own imfinfo of
%!   ## a PNG with the same modification time gives the same text.
%!   png = [tempname() ".png"];
%!   unwind_protect
%!     imwrite (uint8 (magic (3)), png);
%!     tz = getenv ("TZ");
%!     setenv ("TZ", "America/Los_Angeles");
%!     unwind_protect
%!       system (sprintf ("touch -d '2026-03-04 05:06:07 UTC' '%s' '%s'", f, png));
%!       info = __telvane_imfinfo__ (f);
%!       assert (info.FileModDate, imfinfo (png).FileModDate);
%!       assert (info.FileModDate, " 3-Mar-2026 21:06:07");
%!     unwind_protect_cleanup
%!       if (isempty (tz))
%!         unsetenv ("TZ");
%!       else
%!         setenv ("TZ", tz);
%!       endif
%!     end_unwind_protect
%!   unwind_protect_cleanup
%!     unlink (png);
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!error <imfinfo: .*No such file or directory> __telvane_imfinfo__ (tempname ())
## Without the image, a body cut short is refused all the same, naming the
## page of a DCX file, whatever the form.
%!test
%! f = [tempname() ".dcx"];
%! unwind_protect
%!   rand ("seed", 2);
%!   for img = {rand(40, 50) > 0.5, uint8(rand (40, 50) * 255), uint8(rand (40, 50, 3) * 255)}
%!     pcxwrite (f, {uint8(magic (4)), img{1}});
%!     fid = fopen (f, "r+");
%!     bytes = fread (fid, Inf, "uint8=>uint8");
%!     fclose (fid);
%!     fid = fopen (f, "w");
%!     fwrite (fid, bytes(1:end - 800 * (size (img{1}, 3) == 1 && ! islogical (img{1})) - 300));
%!     fclose (fid);
%!     fail ("__telvane_imfinfo__ (f)", "imfinfo: .*: DCX page 2: PCX image data ends after \\d+ of 40 rows");
%!   endfor
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
## Content, not the name: a PNG file named .pcx is described (and read) as
## the host's own route does, once the package stands in for it.
%!test
%! loaded = strcmp (func2str (imformats ("pcx").write), "__telvane_imwrite__");
%! png = [tempname() ".png"];
%! f = [tempname() ".pcx"];
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   imwrite (uint8 (magic (4)), png);
%!   copyfile (png, f);
%!   want = imfinfo (png);
%!   got = __telvane_imfinfo__ (f);
%!   assert ({got.Format, got.Width, got.ColorType}, {want.Format, want.Width, want.ColorType});
%!   assert (__telvane_imread__ (f), uint8 (magic (4)));
%! unwind_protect_cleanup
%!   if (! loaded)
%!     __telvane_imformats__ ("restore");
%!   endif
%!   unlink (png);
%!   unlink (f);
%! end_unwind_protect

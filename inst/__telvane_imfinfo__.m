## -*- texinfo -*-
## @deftypefn {} {@var{info} =} __telvane_imfinfo__ (@var{filename})
## The PCX header as @code{imfinfo} reports it, once @code{pkg load telvane}
## has registered it: Filename, FileModDate, FileSize, Format,
## FormatVersion, Width, Height, BitDepth (bits per pixel times planes),
## ColorType (@qcode{"indexed"}, @qcode{"grayscale"} or
## @qcode{"truecolor"}), XResolution, YResolution and ResolutionUnit
## (@qcode{"Inch"}), and the PCX fields Planes, BytesPerLine, Compression.
## @seealso{pcxread, imfinfo, imformats}
## @end deftypefn

function info = __telvane_imfinfo__ (filename, varargin)
  if (nargin < 1 || ! ischar (filename) || ! isrow (filename))
    print_usage ();
  endif
  if (any (filename == "\0"))
    error ("imfinfo: FILENAME must not contain a NUL character");
  endif
  filename = make_absolute_filename (tilde_expand (filename));
  try
    v = __telvane_pcxread__ (filename, "info");
  catch err
    error ("imfinfo: %s: %s", filename, regexprep (err.message, '^__telvane_pcxread__: ', ''));
  end_try_catch
  [st, status] = stat (filename);
  if (status == 0)
    moddate = datestr (st.mtime / 86400 + datenum (1970, 1, 1), "dd-mmm-yyyy HH:MM:SS");
  else
    moddate = "";
  endif
  if (v.Channels >= 3)
    type = "truecolor";
  elseif (v.Colors == 0)
    type = "grayscale";
  else
    type = "indexed";
  endif
  compression = {"none", "RLE"}{v.Encoding + 1};
  info = struct ("Filename", filename, "FileModDate", moddate, "FileSize", v.FileSize,
                 "Format", "PCX", "FormatVersion", v.Version, "Width", v.Width,
                 "Height", v.Height, "BitDepth", v.BitsPerPixel * v.Planes,
                 "ColorType", type, "XResolution", v.XResolution,
                 "YResolution", v.YResolution, "ResolutionUnit", "Inch",
                 "Planes", v.Planes, "BytesPerLine", v.BytesPerLine,
                 "Compression", compression);
endfunction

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
  if (v(12) == 3)
    type = "truecolor";
  elseif (v(11) == 0)
    type = "grayscale";
  else
    type = "indexed";
  endif
  compression = {"none", "RLE"}{v(7) + 1};
  info = struct ("Filename", filename, "FileModDate", moddate, "FileSize", v(13),
                 "Format", "PCX", "FormatVersion", v(6), "Width", v(1), "Height", v(2),
                 "BitDepth", v(3) * v(4), "ColorType", type, "XResolution", v(9),
                 "YResolution", v(10), "ResolutionUnit", "Inch", "Planes", v(4),
                 "BytesPerLine", v(5), "Compression", compression);
endfunction

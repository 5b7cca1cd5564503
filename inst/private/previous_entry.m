## -*- texinfo -*-
## @deftypefn {} {@var{fmt} =} previous_entry (@var{filename})
## @deftypefnx {} {@var{fmt} =} previous_entry (@var{filename}, @var{ext})
## The @code{imformats} entry that the package replaced for @var{ext} (by
## default the extension of @var{filename}), when @var{filename} is a
## regular file whose first bytes are neither PCX nor DCX, so that it reads
## as the host reads it; else empty (the package handles the file, or
## reports why it cannot).
## @end deftypefn

function fmt = previous_entry (filename, ext)
  fmt = [];
  if (! strcmp (content_kind (filename), "other"))
    return;
  endif
  if (nargin < 2)
    [~, ~, ext] = fileparts (filename);
    ext = regexprep (ext, '^\.', '');
  endif
  fmt = __telvane_imformats__ ("previous", lower (ext));
endfunction

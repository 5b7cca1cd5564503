## -*- texinfo -*-
## @deftypefn {} {@var{kind} =} content_kind (@var{filename})
## What the first bytes of @var{filename} say it is: @qcode{"pcx"},
## @qcode{"dcx"}, @qcode{"other"}, or @qcode{""} for a name that is not a
## regular file that can be opened (and when the read module is not built,
## whose caller then says so).  The read module looks, on the descriptor
## it opened without waiting and found to be a regular file, never by a
## name looked at and then opened, so a name swapped to a FIFO that nobody
## writes cannot make the caller wait.
## @end deftypefn

function kind = content_kind (filename)
  kind = "";
  if (! ischar (filename) || ! isrow (filename) || any (filename == "\0"))
    return;
  endif
  try
    kind = __telvane_pcxread__ (filename, "kind");
  catch
    kind = "";
  end_try_catch
endfunction

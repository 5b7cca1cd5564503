## -*- texinfo -*-
## @deftypefn {} {@var{kind} =} content_kind (@var{filename})
## What the first bytes of @var{filename} say it is: @qcode{"pcx"},
## @qcode{"dcx"}, @qcode{"other"}, or @qcode{""} for a name that is not a
## regular file that can be opened.  Only regular files are opened, so a
## FIFO that nobody writes cannot make the caller wait.
## @end deftypefn

function kind = content_kind (filename)
  kind = "";
  if (! ischar (filename) || ! isrow (filename) || any (filename == "\0"))
    return;
  endif
  [st, err] = stat (filename);
  if (err != 0 || ! S_ISREG (st.mode))
    return;
  endif
  fid = fopen (filename, "r");
  if (fid < 0)
    return;
  endif
  head = fread (fid, 4, "uint8=>double").';
  fclose (fid);
  if (! isempty (head) && head(1) == 10)
    kind = "pcx";
  elseif (isequal (head, [177 104 222 58]))     # the DCX magic, 3ADE68B1
    kind = "dcx";
  else
    kind = "other";
  endif
endfunction

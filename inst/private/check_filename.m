## -*- texinfo -*-
## @deftypefn {} {[@var{filename}, @var{shown}] =} check_filename (@var{who}, @var{filename})
## Check the FILENAME argument of @var{who} (a non-empty string without a
## NUL character) and give it with a leading @samp{~} expanded, and as it
## is shown in messages (@code{printable_name}).
## @end deftypefn

function [filename, shown] = check_filename (who, filename)
  if (! ischar (filename) || ! isrow (filename))
    error ("%s: FILENAME must be a non-empty string", who);
  endif
  if (any (filename == "\0"))
    error ("%s: FILENAME must not contain a NUL character", who);
  endif
  filename = tilde_expand (filename);
  shown = printable_name (filename);
endfunction

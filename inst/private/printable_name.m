## -*- texinfo -*-
## @deftypefn {} {@var{shown} =} printable_name (@var{filename})
## @var{filename} as it goes into a one-line message: each control
## character (a newline, a tab, @dots{}) written as its escape
## (@qcode{"\n"}, @qcode{"\t"}, @qcode{"\x1b"}), the rest as it is.
## @end deftypefn

function shown = printable_name (filename)
  shown = filename;
  bad = filename < 32 | filename == 127;
  if (! any (bad))
    return;
  endif
  named = struct ("c", num2cell ("\a\b\t\n\v\f\r"), "e", {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"});
  parts = num2cell (filename);
  for k = find (bad)
    hit = ([named.c] == filename(k));
    if (any (hit))
      parts{k} = named(hit).e;
    else
      parts{k} = sprintf ("\\x%02x", double (filename(k)));
    endif
  endfor
  parts = cellfun (@double, parts, "uniformoutput", false);
  shown = char ([parts{:}]);
endfunction

## -*- texinfo -*-
## @deftypefn {} {@var{shown} =} printable_name (@var{filename})
## @var{filename} (or any message that holds one) as it goes into a
## one-line message: each control character written as its escape, so that
## nothing in a name can end the line or drive the terminal.  C0 controls
## and DEL become @qcode{"\n"}, @qcode{"\t"}, @dots{} or @qcode{"\x1b"};
## C1 controls (U+0080 to U+009F, which a terminal may take as ESC and a
## letter: U+009B starts a control sequence) become @qcode{"\u009b"}, and
## so do bytes 0x80 to 0x9F that are no part of a UTF-8 character (a name
## in an 8-bit encoding).  The rest stays as it is.
## @end deftypefn

function shown = printable_name (filename)
  shown = filename;
  b = double (filename);
  c0 = b < 32 | b == 127;
  ## U+0080 to U+009F in UTF-8: 0xC2 and a byte from 0x80 to 0x9F.
  high = b >= 128 & b <= 159;
  lead = [false, b(1:end-1) == 194] & high;
  ## A byte from 0x80 to 0x9F continues a character only after a lead byte
  ## or another continuation byte.
  cont = [false, b(1:end-1) >= 128 & b(1:end-1) <= 253] & high & ! lead;
  lone = high & ! lead & ! cont;
  if (! any (c0 | lead | lone))
    return;
  endif
  named = struct ("c", num2cell ("\a\b\t\n\v\f\r"), "e", {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"});
  parts = num2cell (filename);
  for k = find (c0)
    hit = ([named.c] == filename(k));
    if (any (hit))
      parts{k} = named(hit).e;
    else
      parts{k} = sprintf ("\\x%02x", b(k));
    endif
  endfor
  for k = find (lead | lone)
    parts{k} = sprintf ("\\u%04x", b(k));
  endfor
  parts(find (lead) - 1) = {""};           # the 0xC2 of each C1 control
  parts = cellfun (@double, parts, "uniformoutput", false);
  shown = char ([parts{:}]);
endfunction


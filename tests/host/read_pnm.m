## [rgb, alpha] = read_pnm (file): the pixels of a binary PPM (P6, maxval 255)
## or PAM (P7, DEPTH 3 or 4, MAXVAL 255) file; ALPHA is empty but for DEPTH 4.
function [rgb, alpha] = read_pnm (file)
  bytes = read_bytes (file);
  head = bytes(1:min (end, 1024));
  head = char (head(1:find ([head, 128] > 127, 1) - 1));   # text: up to a byte over 127
  if (strncmp (head, "P7", 2))
    stop = strfind (head, "ENDHDR\n");
    if (isempty (stop))
      error ("read_pnm: %s: no ENDHDR in the PAM header", file);
    endif
    stop = stop(1) + 6;
    head = head(1:stop);
    w = field (head, "WIDTH", file);
    h = field (head, "HEIGHT", file);
    d = field (head, "DEPTH", file);
    maxval = field (head, "MAXVAL", file);
    if (d != 3 && d != 4)
      error ("read_pnm: %s: DEPTH %d, not 3 or 4", file, d);
    endif
  else
    ## "P6", width, height and maxval, each after white space, then one more.
    [fields, match] = regexp (head, '^P6\s+(\d+)\s+(\d+)\s+(\d+)\s', "tokens", "match", "once");
    if (isempty (fields))
      error ("read_pnm: %s is not a binary PPM or PAM file", file);
    endif
    stop = numel (match);
    w = str2double (fields{1});
    h = str2double (fields{2});
    maxval = str2double (fields{3});
    d = 3;
  endif
  if (maxval != 255)
    error ("read_pnm: %s: maxval %d, not 255", file, maxval);
  endif
  if (numel (bytes) - stop != d * w * h)
    error ("read_pnm: %s: %d bytes of pixels where %d x %d x %d take %d",
           file, numel (bytes) - stop, w, h, d, d * w * h);
  endif
  px = permute (reshape (bytes(stop+1:end), d, w, h), [3 2 1]);
  rgb = px(:, :, 1:3);
  alpha = [];
  if (d == 4)
    alpha = px(:, :, 4);
  endif
endfunction

function n = field (head, name, file)
  t = regexp (head, ['(?m)^' name ' (\d+)$'], "tokens", "once");
  if (isempty (t))
    error ("read_pnm: %s: no %s in the PAM header", file, name);
  endif
  n = str2double (t{1});
endfunction

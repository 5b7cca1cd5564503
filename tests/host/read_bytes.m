## bytes = read_bytes (file): the whole file as a uint8 row.
function bytes = read_bytes (file)
  fid = fopen (file, "r");
  if (fid < 0)
    error ("read_bytes: cannot open %s", file);
  endif
  bytes = fread (fid, Inf, "uint8=>uint8")';
  fclose (fid);
endfunction

## With only the host code on the path (no compiled module), each call says
## in one line that the module is not built or not on the load path, and how
## to get it. Usage: octave-cli -qfH without_modules.m HOST_CODE_DIR
addpath (argv (){1});
assert (exist ("telvane"), 2);
calls = {@() telvane ("x.bin", uint8 (1)), "telvane: ";
         @() pcxwrite (tempname (), uint8 (1)), "pcxwrite: ";
         @() pcxread (tempname ()), "pcxread: ";
         @() pcxinfo (tempname ()), "pcxinfo: ";
         @() pcxquantize (uint8 (1), 2), "pcxquantize: ";
         @() pcxdither (uint8 (1)), "pcxdither: "};
for i = 1:rows (calls)
  try
    calls{i, 1} ();
    error ("no error raised");
  catch err
    msg = err.message;
  end_try_catch
  if (! strncmp (msg, calls{i, 2}, numel (calls{i, 2}))
      || isempty (strfind (msg, "is not built or not on the load path"))
      || isempty (strfind (msg, "pkg install")) || any (msg == "\n"))
    error ("unexpected message: %s", msg);
  endif
  printf ("ok: %s\n", msg);
endfor

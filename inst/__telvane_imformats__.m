## -*- texinfo -*-
## @deftypefn {} {} __telvane_imformats__ (@var{action})
## Registers (@var{action} @qcode{"register"}, from the package's PKG_ADD)
## the package's PCX writer, reader and header reader with the host's image
## format registry, so that @code{imwrite}, @code{imread} and @code{imfinfo}
## go through @code{pcxwrite} and @code{pcxread}, for PCX and for DCX (the
## multi-page container, an entry of its own); or restores the entries it
## replaced (@qcode{"restore"}, from PKG_DEL), but only while each is still
## the package's own, and removes the DCX entry it added.
## @seealso{imformats, pcxwrite}
## @end deftypefn

function __telvane_imformats__ (action)

  persistent previous = [];
  fmt = imformats ("pcx");
  switch (action)
    case "register"
      if (ours (fmt))
        return;
      endif
      previous = fmt;
      if (isempty (fmt))
        fmt = struct ("ext", {{"pcx"}}, "isa", @(f) false, "info", @imfinfo,
                      "read", @imread, "write", [], "alpha", false,
                      "description", "PC Paintbrush", "multipage", false);
      endif
      fmt.write = @__telvane_imwrite__;
      fmt.read = @__telvane_imread__;
      fmt.info = @__telvane_imfinfo__;
      imformats ("update", "pcx", fmt);
      dcx ("register", fmt);
      ## Keep the entry that was replaced across "clear functions".
      mlock ();
    case "restore"
      if (ours (fmt) && ! isempty (previous))
        imformats ("update", "pcx", previous);
      endif
      previous = [];
      dcx ("restore");
      if (mislocked ())
        munlock ();
      endif
    otherwise
      error ("__telvane_imformats__: ACTION must be \"register\" or \"restore\"");
  endswitch

endfunction

function tf = ours (fmt)
  tf = (! isempty (fmt) && isfield (fmt, "write") && is_function_handle (fmt.write)
        && strcmp (func2str (fmt.write), "__telvane_imwrite__"));
endfunction

## The DCX entry, multi-page PCX: the host has none, so the package adds
## one beside PCX's (or takes over one that another package added) and
## removes it, or gives the other back, on restore.
function dcx (action, pcx)
  persistent previous = [];
  fmt = imformats ("dcx");
  switch (action)
    case "register"
      if (ours (fmt))
        return;
      endif
      if (isempty (fieldnames (fmt)))
        previous = [];
        fmt = pcx;
        fmt.ext = {"dcx"};
        if (isfield (fmt, "coder"))
          fmt.coder = "DCX";
        endif
        fmt.isa = @is_dcx;
        fmt.description = "Multi-page PC Paintbrush (DCX)";
        fmt.multipage = true;
        fmt.alpha = false;
        imformats ("add", fmt);
      else
        previous = fmt;
        fmt.write = pcx.write;
        fmt.read = pcx.read;
        fmt.info = pcx.info;
        imformats ("update", "dcx", fmt);
      endif
    case "restore"
      if (ours (fmt))
        if (isempty (previous))
          imformats ("remove", "dcx");
        else
          imformats ("update", "dcx", previous);
        endif
      endif
      previous = [];
  endswitch
endfunction

## Whether FILENAME starts with the DCX magic number.
function tf = is_dcx (filename)
  tf = false;
  fid = fopen (filename, "r");
  if (fid >= 0)
    tf = isequal (fread (fid, 1, "uint32", 0, "ieee-le"), hex2dec ("3ADE68B1"));
    fclose (fid);
  endif
endfunction

%!test
%! ## Registered beside PCX, and gone again on restore (the package may be
%! ## loaded while this runs: its state is put back afterwards).
%! writer = @() func2str (imformats ("pcx").write);
%! loaded = strcmp (writer (), "__telvane_imwrite__");
%! unwind_protect
%!   __telvane_imformats__ ("register");
%!   fmt = imformats ("dcx");
%!   assert (func2str (fmt.read), "__telvane_imread__");
%!   assert (func2str (fmt.write), "__telvane_imwrite__");
%!   assert (fmt.multipage, true);
%!   __telvane_imformats__ ("restore");
%!   assert (isempty (fieldnames (imformats ("dcx"))));
%!   assert (! strcmp (writer (), "__telvane_imwrite__"));
%! unwind_protect_cleanup
%!   if (loaded)
%!     __telvane_imformats__ ("register");
%!   else
%!     __telvane_imformats__ ("restore");
%!   endif
%! end_unwind_protect

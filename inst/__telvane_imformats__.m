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
      fmt.alpha = true;                   # four 8-bit planes, the fourth alpha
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

## The DCX entry, multi-page PCX, beside PCX's: the host has none, so the
## package adds one (or takes over one that someone else added) and removes
## it, or gives the other back, on restore.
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
  ## Only a regular file is looked into: opening a FIFO would wait for a
  ## writer.
  [st, err] = stat (filename);
  if (err != 0 || ! S_ISREG (st.mode))
    return;
  endif
  fid = fopen (filename, "r");
  if (fid >= 0)
    tf = isequal (fread (fid, 1, "uint32", 0, "ieee-le"), hex2dec ("3ADE68B1"));
    fclose (fid);
  endif
endfunction

## Register and restore, in either state the caller is in (pkg test runs
## with the package loaded); a writer put in by someone else is kept.
%!test
%! is_ours = @() strcmp (func2str (imformats ("pcx").write), "__telvane_imwrite__");
%! loaded = is_ours ();
%! unwind_protect
%!   __telvane_imformats__ ("register");
%!   __telvane_imformats__ ("register");           # twice is once
%!   fmt = imformats ("pcx");
%!   assert (cellfun (@func2str, {fmt.write, fmt.read, fmt.info}, "UniformOutput", false),
%!           {"__telvane_imwrite__", "__telvane_imread__", "__telvane_imfinfo__"});
%!   assert (fmt.alpha, true);
%!   __telvane_imformats__ ("restore");
%!   assert (is_ours (), false);
%!   host = imformats ("pcx");
%!   __telvane_imformats__ ("register");
%!   other = imformats ("pcx");
%!   other.write = @(varargin) error ("someone else's");
%!   imformats ("update", "pcx", other);
%!   __telvane_imformats__ ("restore");             # not ours: left alone
%!   assert (func2str (imformats ("pcx").write), func2str (other.write));
%!   imformats ("update", "pcx", host);
%! unwind_protect_cleanup
%!   if (loaded)
%!     __telvane_imformats__ ("register");
%!   endif
%! end_unwind_protect
%!error <ACTION must be> __telvane_imformats__ ("again")

## DCX beside PCX, multi-page, and gone again on restore.
%!test
%! loaded = strcmp (func2str (imformats ("pcx").write), "__telvane_imwrite__");
%! unwind_protect
%!   __telvane_imformats__ ("register");
%!   fmt = imformats ("dcx");
%!   assert (cellfun (@func2str, {fmt.write, fmt.read, fmt.info}, "UniformOutput", false),
%!           {"__telvane_imwrite__", "__telvane_imread__", "__telvane_imfinfo__"});
%!   assert (fmt.multipage, true);
%!   __telvane_imformats__ ("restore");
%!   assert (isempty (fieldnames (imformats ("dcx"))));
%! unwind_protect_cleanup
%!   if (loaded)
%!     __telvane_imformats__ ("register");
%!   endif
%! end_unwind_protect

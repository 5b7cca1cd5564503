## [rgb, pages, mode] = decode_with (file, decoder, page): FILE as H x W x 3
## uint8 colours, decoded by DECODER run as a black box: "imread" (the host's
## own, or the package's while its adapters are registered), "pillow",
## "pcxtoppm" (netpbm) or "gm" (GraphicsMagick). With PAGE (from 1), that
## page of a DCX file, by "gm" or "pillow"; then Pillow also gives its count
## of PAGES and the page's MODE (otherwise NaN and "").
function [rgb, pages, mode] = decode_with (file, decoder, page = [])
  pages = NaN;
  mode = "";
  paged = ! isempty (page);
  if (paged && ! any (strcmp (decoder, {"gm", "pillow"})))
    error ("decode_with: %s does not read pages", decoder);
  endif
  if (strcmp (decoder, "imread"))
    [img, map] = imread (file);
    rgb = indexed_to_rgb (img, map);
    return;
  endif
  out = [tempname() ".ppm"];
  unwind_protect
    switch (decoder)
      case "pillow"
        if (paged)
          said = strsplit (strtrim (run_command (sprintf ("/usr/bin/python3 '%s' '%s' %d '%s'",
                   file_in_loadpath ("pil_page_to_ppm.py"), file, page - 1, out))));
          pages = str2double (said{1});
          mode = said{2};
        else
          run_command (sprintf ("/usr/bin/python3 '%s' '%s' '%s'",
                                file_in_loadpath ("pil_to_ppm.py"), file, out));
        endif
      case "pcxtoppm"
        run_command (sprintf ("pcxtoppm '%s' > '%s' 2>/dev/null", file, out));
      case "gm"
        if (paged)
          file = sprintf ("%s[%d]", file, page - 1);
        endif
        run_command (sprintf ("gm convert '%s' 'ppm:%s'", file, out));
      otherwise
        error ("decode_with: unknown decoder %s", decoder);
    endswitch
    rgb = read_pnm (out);
  unwind_protect_cleanup
    if (exist (out, "file"))
      delete (out);
    endif
  end_unwind_protect
endfunction

## write_pnm (file, rgb, alpha): writes RGB (H x W x 3 uint8) as a binary PPM,
## or with ALPHA (H x W uint8) as a PAM of RGB_ALPHA.
function write_pnm (file, rgb, alpha = [])
  fid = fopen (file, "w");
  if (fid < 0)
    error ("write_pnm: cannot open %s", file);
  endif
  unwind_protect
    if (isempty (alpha))
      fprintf (fid, "P6\n%d %d\n255\n", columns (rgb), rows (rgb));
      fwrite (fid, permute (rgb, [3 2 1]), "uint8");
    else
      fprintf (fid, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
               columns (rgb), rows (rgb));
      fwrite (fid, permute (cat (3, rgb, alpha), [3 2 1]), "uint8");
    endif
  unwind_protect_cleanup
    fclose (fid);
  end_unwind_protect
endfunction

## DCX files of PCX pages, written by pcxwrite and by imwrite appending
## pages, read back page by page by independent decoders run as black boxes
## (GraphicsMagick, Pillow); and DCX files that GraphicsMagick writes, read
## by pcxread. (The tables' refusals are tested in pcxread.m and in the
## core's tests.)

%!function rgb = read_ppm (file)
%!  fid = fopen (file, "r");
%!  bytes = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!  fields = {};
%!  k = 1;
%!  while (numel (fields) < 4)
%!    while (any (bytes(k) == [9 10 13 32])) k++; endwhile
%!    s = k;
%!    while (! any (bytes(k) == [9 10 13 32])) k++; endwhile
%!    fields{end+1} = char (bytes(s:k-1));
%!  endwhile
%!  w = str2double (fields{2});
%!  h = str2double (fields{3});
%!  rgb = permute (reshape (bytes(k+1:k+3*w*h), 3, w, h), [3 2 1]);
%!endfunction

%!function write_ppm (file, rgb)
%!  fid = fopen (file, "w");
%!  fprintf (fid, "P6\n%d %d\n255\n", columns (rgb), rows (rgb));
%!  fwrite (fid, permute (rgb, [3 2 1]), "uint8");
%!  fclose (fid);
%!endfunction

%!function text = run (cmd)
%!  [status, text] = system (cmd);
%!  if (status != 0)
%!    error ("%s failed: %s", cmd, text);
%!  endif
%!endfunction

## Page K (from 1) of FILE as RGB, by DECODER; for Pillow also its page
## count and the page's mode.
%!function [rgb, pages, mode] = decode_page (file, k, decoder)
%!  out = [tempname() ".ppm"];
%!  unwind_protect
%!    pages = NaN;
%!    mode = "";
%!    if (strcmp (decoder, "gm"))
%!      run (sprintf ("gm convert '%s[%d]' 'ppm:%s'", file, k - 1, out));
%!    else
%!      said = strsplit (strtrim (run (sprintf ("/usr/bin/python3 '%s' '%s' %d '%s'",
%!                       file_in_loadpath ("pil_page_to_ppm.py"), file, k - 1, out))));
%!      pages = str2double (said{1});
%!      mode = said{2};
%!    endif
%!    rgb = read_ppm (out);
%!  unwind_protect_cleanup
%!    if (exist (out, "file"))
%!      delete (out);
%!    endif
%!  end_unwind_protect
%!endfunction

%!function rgb = as_rgb (img, map)
%!  if (size (img, 3) == 3)
%!    rgb = img;
%!  elseif (islogical (img))
%!    rgb = repmat (uint8 (img) * 255, [1 1 3]);
%!  elseif (isempty (map))
%!    rgb = repmat (img, [1 1 3]);
%!  else
%!    map = uint8 (round (map * 255));
%!    rgb = reshape (map(double (img) + 1, :), [size(img), 3]);
%!  endif
%!endfunction

%!function n = gm_pages (file)
%!  n = numel (strsplit (strtrim (run (sprintf ("gm identify '%s'", file))), "\n"));
%!endfunction

## Every form pcxwrite takes, one page each, read back by both decoders.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "pages.dcx");
%!   rand ("seed", 5);
%!   map16 = round (rand (16, 3) * 255) / 255;
%!   map200 = round (rand (200, 3) * 255) / 255;
%!   pages = {
%!     uint8(rand (7, 11) * 255),                                   # grey
%!     {uint8(rand (9, 5) * 199), map200},                          # 256 colours
%!     uint8(rand (6, 13, 3) * 255),                                # true colour
%!     rand(10, 21) > 0.5,                                          # 1 bit
%!     {uint8(mod ((1:16) + (1:8)', 16)), map16, "BitDepth", 4},    # 16 colours, lines unpadded (Pillow misreads padded ones)
%!   };
%!   pcxwrite (f, pages, "Resolution", 150);
%!   assert (gm_pages (f), numel (pages));
%!   for k = 1:numel (pages)
%!     p = pages{k};
%!     if (iscell (p))
%!       want = as_rgb (p{1}, p{2});
%!     else
%!       want = as_rgb (p, []);
%!     endif
%!     if (! isequal (decode_page (f, k, "gm"), want))
%!       error ("gm, page %d: pixels differ", k);
%!     endif
%!     [got, n, mode] = decode_page (f, k, "pillow");
%!     assert (n, numel (pages));
%!     if (k <= 2)
%!       ## Pillow reads an 8-bit one-plane page of a DCX file as zeros
%!       ## (GraphicsMagick's own files too): only its size is checked.
%!       assert (size (got), size (want));
%!     elseif (! isequal (got, want))
%!       error ("Pillow, page %d: pixels differ", k);
%!     endif
%!   endfor
%!   info = __telvane_pcxread__ (f, "info");
%!   assert ([info.XResolution], repmat (150, 1, numel (pages)));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## GraphicsMagick's DCX files (a full 1024-entry table) read page by page.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   rand ("seed", 6);
%!   srcs = {uint8(rand (5, 8, 3) * 255), uint8(repmat ([0 255], 4, 3)(:, :, [1 1 1])), ...
%!           uint8(rand (3, 4, 3) * 255)};
%!   names = {};
%!   for k = 1:numel (srcs)
%!     names{k} = fullfile (d, sprintf ("p%d.ppm", k));
%!     write_ppm (names{k}, srcs{k});
%!   endfor
%!   f = fullfile (d, "gm.dcx");
%!   run (sprintf ("gm convert %s '%s'", strjoin (strcat ("'", names, "'"), " "), f));
%!   assert (pcxread (f, "pages"), numel (srcs));
%!   for k = 1:numel (srcs)
%!     [img, map] = pcxread (f, k);
%!     if (! isequal (as_rgb (img, map), srcs{k}))
%!       error ("page %d: pixels differ", k);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## imwrite appends pages to a DCX file, which stays whole and readable by
## both decoders after each; imread and imfinfo see every page.
%!test
%! d = tempname ();
%! mkdir (d);
%! __telvane_imformats__ ("register");
%! unwind_protect
%!   f = fullfile (d, "fax.dcx");
%!   a = uint8 (magic (6) * 7);
%!   rgb = uint8 (reshape (1:2*6*6*3, 6, 6, 3, 2));
%!   imwrite (a, f);
%!   first = read_bytes (f);
%!   imwrite (cat (3, a, a', a), f, "WriteMode", "append");
%!   imwrite (rgb, f, "WriteMode", "append");      # two pages at once
%!   assert (gm_pages (f), 4);
%!   [~, n] = decode_page (f, 4, "pillow");
%!   assert (n, 4);
%!   assert (decode_page (f, 3, "gm"), rgb(:, :, :, 1));
%!   assert (decode_page (f, 4, "pillow"), rgb(:, :, :, 2));
%!   ## The first page's bytes are kept as they were.
%!   bytes = read_bytes (f);
%!   at = double (bytes(5:8)) * 256 .^ (0:3)';
%!   assert (bytes(at + 1:at + numel (first) - 12), first(13:end));
%!   info = imfinfo (f);
%!   assert (size (info), [4 1]);
%!   assert ({info.Format}, repmat ({"DCX"}, 1, 4));
%!   assert ({info.ColorType}, {"grayscale", "truecolor", "truecolor", "truecolor"});
%!   assert (imread (f, "Index", 2), cat (3, a, a', a));
%!   assert (imread (f, "Frames", [3 4]), rgb);
%!   fail ("imread (f, 'Frames', 'all')", "page 2 is different");
%!   fail ("imread (f, 'Index', 5)", "holds 4 images");
%!   ## A PCX file holds one image: appending to it is refused, the file kept.
%!   g = fullfile (d, "one.pcx");
%!   imwrite (a, g);
%!   old = read_bytes (g);
%!   fail ("imwrite (a, g, 'WriteMode', 'append')", "PCX file holds one image");
%!   assert (read_bytes (g), old);
%!   assert (imfinfo (g).Format, "PCX");
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

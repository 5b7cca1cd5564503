## pcxread of a 4096 x 4096 photograph and of an 8192 x 8192 image (64 MiB)
## made of it, in the host, in three calling patterns (a warmed heap, fresh
## pages, a fresh process), each beside the host's
## own floor measured in the same run: a module that returns an
## uninitialised array of the same size (the host converts what a module
## returns into its own array, a copy that no module can avoid). Prints a
## Markdown table.
## Usage: octave-cli -qfH decode_host.m BUILD_DIR PHOTO.pcx
1;

function t = met_text (met)
  if (met)
    t = "met";
  else
    t = "not met";
  endif
endfunction

args = argv ();
addpath (args{1});
photo = args{2};
here = fileparts (mfilename ("fullpath"));
tmp = tempname ();
mkdir (tmp);
unwind_protect
  [out, status] = system (sprintf ("mkoctfile --mex -o %s %s 2>&1",
                                   fullfile (tmp, "return_floor.mex"),
                                   fullfile (here, "return_floor.cpp")));
  if (status != 0)
    error ("decode_host: building the floor module failed: %s", out);
  endif
  addpath (tmp);
  img = pcxread (photo);
  big = fullfile (tmp, "big.pcx");
  pcxwrite (big, [img, fliplr(img); flipud(img), rot90(img, 2)]);
  clear img;
  ## Two calling patterns: a loop that keeps the last result while the next
  ## is read (the C library hands the freed memory of the one before back),
  ## and one that clears it first (fresh pages, as a first call gets). Above
  ## 32 MiB the C library maps every result afresh either way.
  ## And a fresh process: a child host whose first image this is (a small
  ## file read first, so that loading the modules is not counted), the
  ## median of five children, beside the floor's first call in each.
  child = fullfile (tmp, "first_read.m");
  fid = fopen (child, "w");
  fprintf (fid, "addpath ('%s'); addpath ('%s');\n", args{1}, tmp);
  fprintf (fid, "small = [tempname() '.pcx']; pcxwrite (small, uint8 (magic (4))); pcxread (small); unlink (small);\n");
  fprintf (fid, "f = argv (){1}; info = pcxinfo (f); r = return_floor (1, 1);\n");
  fprintf (fid, "tic; img = pcxread (f); t = toc; clear img;\n");
  fprintf (fid, "tic; img = return_floor (info.Height, info.Width); u = toc;\n");
  fprintf (fid, "printf ('%%.6f %%.6f\\n', t, u);\n");
  fclose (fid);
  printf ("| image | calling pattern | pcxread | host floor | ratio | goal | status |\n");
  printf ("|---|---|---|---|---|---|---|\n");
  for file = {photo, big}
    info = pcxinfo (file{1});
    h = info.Height;
    w = info.Width;
    runs = 9;
    for keep = [true, false]
      read_s = inf;
      floor_s = inf;
      img = [];
      for i = 1:runs
        if (! keep)
          clear img;
        endif
        tic; img = pcxread (file{1}); read_s = min (read_s, toc);
        if (! keep)
          clear img;
        endif
        tic; img = return_floor (h, w); floor_s = min (floor_s, toc);
      endfor
      clear img;
      gibs = h * w / read_s / 2^30;
      if (keep)
        pattern = "keeping the last result";
      else
        pattern = "clearing it first";
      endif
      printf ("| %d x %d (%.0f MiB) | %s | %.1f ms, %.2f GiB/s | %.1f ms | %.2fx | >= 1.2 GiB/s | %s |\n",
              h, w, h * w / 2^20, pattern, 1e3 * read_s, gibs, 1e3 * floor_s,
              read_s / floor_s, met_text (gibs >= 1.2));
    endfor
    times = zeros (5, 2);
    for i = 1:rows (times)
      [status, out] = system (sprintf ("octave-cli -qfH --no-window-system '%s' '%s'", child, file{1}));
      if (status != 0)
        error ("decode_host: the fresh process failed: %s", out);
      endif
      times(i, :) = sscanf (out, "%f %f").';
    endfor
    read_s = median (times(:, 1));
    floor_s = median (times(:, 2));
    gibs = h * w / read_s / 2^30;
    printf ("| %d x %d (%.0f MiB) | %s | %.1f ms, %.2f GiB/s | %.1f ms | %.2fx | >= 1.2 GiB/s | %s |\n",
            h, w, h * w / 2^20, "a fresh process, its first image", 1e3 * read_s, gibs,
            1e3 * floor_s, read_s / floor_s, met_text (gibs >= 1.2));
  endfor
unwind_protect_cleanup
  confirm_recursive_rmdir (false, "local");
  rmdir (tmp, "s");
end_unwind_protect

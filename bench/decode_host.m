## pcxread of a 4096 x 4096 photograph in the host, beside the host's own
## floor measured in the same run: a module that returns an uninitialised
## array of the same size (the host converts what a module returns into its
## own array, a copy that no module can avoid).
## Usage: octave-cli -qfH decode_host.m BUILD_DIR PHOTO.pcx
1;

function t = met_text (met)
  if (met)
    t = "met";
  else
    t = "NOT met";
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
  [h, w] = size (img);
  clear img;
  runs = 15;
  read_s = inf;
  floor_s = inf;
  for i = 1:runs
    tic; img = pcxread (photo); read_s = min (read_s, toc); clear img;
    tic; img = return_floor (h, w); floor_s = min (floor_s, toc); clear img;
  endfor
  gibs = h * w / read_s / 2^30;
  printf ("%-44s %7.1f ms  %6.2f GiB/s  goal >= 1.2 GiB/s: %s\n",
          sprintf ("pcxread, %d x %d photograph", h, w), 1e3 * read_s, gibs,
          met_text (gibs >= 1.2));
  printf ("%-44s %7.1f ms  %6.2f GiB/s  (pcxread takes %.2f x the floor)\n",
          "host floor: a module returning that array", 1e3 * floor_s,
          h * w / floor_s / 2^30, read_s / floor_s);
unwind_protect_cleanup
  confirm_recursive_rmdir (false, "local");
  rmdir (tmp, "s");
end_unwind_protect

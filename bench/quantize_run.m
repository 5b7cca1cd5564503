## The host's half of bench/quantize_compare.py: runs pcxquantize and
## pcxdither on the images a job list names and writes what they give back.
## Usage: octave-cli -qfH quantize_run.m PREFIX JOBS
## PREFIX holds the package as `pkg install -local` installed it (share/,
## arch/ and the list packages), which is loaded from there.
## Each line of JOBS: KIND IN H W C ARG DITHER OUT REPS, where KIND is
## "choose" (ARG is N), "map" (ARG is a file of N x 3 uint8, R G B triples)
## or "mono"; IN holds H x W x C uint8 in the host's column-major order. OUT
## gets the result as H x W x 3 (or H x W for "mono") uint8 in the same order,
## and "choose" also writes the map to OUT.map. Prints the best time of REPS
## calls per job, in seconds.
args = argv ();
pkg ("prefix", fullfile (args{1}, "share"), fullfile (args{1}, "arch"));
pkg ("local_list", fullfile (args{1}, "packages"));
pkg ("global_list", fullfile (args{1}, "global-packages"));
pkg ("load", "telvane");
jobs = strsplit (fileread (args{2}), "\n");

function data = read_raw (file, dims)
  fid = fopen (file, "r");
  data = reshape (fread (fid, Inf, "uint8=>uint8"), dims);
  fclose (fid);
endfunction

function write_raw (file, data)
  fid = fopen (file, "w");
  fwrite (fid, data);
  fclose (fid);
endfunction

for k = 1:numel (jobs)
  f = strsplit (strtrim (jobs{k}));
  if (numel (f) < 9)
    continue;
  endif
  [kind, in, dither, out] = deal (f{1}, f{2}, f{7}, f{8});
  dims = str2double (f(3:5));
  reps = str2double (f{9});
  img = read_raw (in, dims);
  best = Inf;
  switch (kind)
    case "choose"
      n = str2double (f{6});
      for r = 1:reps
        t = tic; [x, map] = pcxquantize (img, n, "Dither", dither); best = min (best, toc (t));
      endfor
      map8 = uint8 (round (map * 255));
      write_raw (out, reshape (map8(double (x) + 1, :), [dims(1:2) 3]));
      write_raw ([out ".map"], map8');
    case "map"
      fid = fopen (f{6}, "r");
      map = double (fread (fid, [3 Inf], "uint8")') / 255;
      fclose (fid);
      for r = 1:reps
        t = tic; x = pcxquantize (img, map, "Dither", dither); best = min (best, toc (t));
      endfor
      map8 = uint8 (round (map * 255));
      write_raw (out, reshape (map8(double (x) + 1, :), [dims(1:2) 3]));
    case "mono"
      for r = 1:reps
        t = tic; bw = pcxdither (img, "Dither", dither); best = min (best, toc (t));
      endfor
      write_raw (out, uint8 (bw) * 255);
  endswitch
  printf ("%.6f\n", best);
endfor

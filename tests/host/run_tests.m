## Runs the host-level test files with the host's own test runner.
## Usage: octave-cli -qfH run_tests.m BUILD_DIR TEST_DIR [FILE...]
args = argv ();
build_dir = make_absolute_filename (args{1});
test_dir = make_absolute_filename (args{2});
addpath (build_dir);
addpath (test_dir);
if (numel (args) > 2)
  files = args(3:end);
else
  listing = dir (fullfile (test_dir, "test_*.m"));
  files = {listing.name};
endif
passed = 0;
total = 0;
for i = 1:numel (files)
  [~, name] = fileparts (files{i});
  [n, nmax] = test (name, "quiet", stdout);
  printf ("%s: %d of %d passed\n", name, n, nmax);
  passed += n;
  total += nmax;
endfor
failed = total - passed;
printf ("%d passed, %d failed\n", passed, failed);
if (failed > 0 || total == 0)
  exit (1);
endif

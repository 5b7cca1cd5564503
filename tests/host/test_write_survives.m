## What pcxwrite does when memory runs short, another process keeps its file
## locked or a FIFO has no reader: one line naming the function and the
## file, the session goes on, the file is as it was; and Ctrl-C ends the wait
## for a lock. A case that could end the host runs in a host of its own,
## under a lowered limit or as the one interrupted.

%!function [status, text] = host (d, code, limits)
%!  script = fullfile (d, "child.m");
%!  fid = fopen (script, "w");
%!  fprintf (fid, "addpath ('%s');\n%s\n", fileparts (which ("pcxwrite")), code);
%!  fclose (fid);
%!  [status, text] = system (sprintf ("%s '%s' -qfH '%s'", limits,
%!                                    fullfile (OCTAVE_HOME, "bin", "octave-cli"), script));
%!endfunction

%!function pid = hold_lock (f)
%!  ## One process that takes the file's lock as a reader may (as another
%!  ## user where the test runs as root) and keeps it until it is killed.
%!  as = "";
%!  if (getuid () == 0)
%!    as = "setpriv --reuid=1001 --regid=1001 --clear-groups ";
%!  endif
%!  [~, out] = system (sprintf (["%s/usr/bin/python3 -c 'import fcntl, sys, time; ", ...
%!                               "f = open (sys.argv[1]); fcntl.flock (f, fcntl.LOCK_EX); ", ...
%!                               "print (\"held\", flush=True); time.sleep (60)' '%s' > '%s.held' 2>&1 & echo $!"],
%!                              as, f, f));
%!  pid = str2double (out);
%!  for i = 1:500
%!    if (exist ([f ".held"], "file") && ! isempty (strfind (fileread ([f ".held"]), "held")))
%!      return;
%!    endif
%!    pause (0.01);
%!  endfor
%!  error ("the lock was not taken");
%!endfunction

## A DCX append to a file far larger than the memory the host may take:
## refused in one line, the host goes on, the file keeps every byte.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "big.dcx");
%!   pcxwrite (f, {uint8(7)});
%!   head = read_bytes (f);
%!   run_command (sprintf ("truncate -s 1900M '%s'", f));  # sparse: no disk taken
%!   [status, text] = host (d, sprintf (["try\n  pcxwrite ('%s', uint8 (5), 'WriteMode', 'append');\n", ...
%!                                       "catch e\n  disp (e.message);\nend\ndisp ('alive');"], f),
%!                          "ulimit -v 700000;");
%!   assert (status, 0);
%!   assert (strtrim (text), sprintf ("pcxwrite: %s: Cannot allocate memory\nalive", f));
%!   assert (stat (f).size, 1900 * 2^20);
%!   got = read_bytes (f);
%!   assert (got(1:numel (head)), head);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Another process keeps the file's lock: a replace and a DCX append are
## refused after a few seconds with one line, the files as they were; and
## Ctrl-C (SIGINT to a host that handles it) ends the wait at once.
%!test
%! d = tempname ();
%! mkdir (d);
%! pids = [];
%! unwind_protect
%!   readable = @(f) run_command (sprintf ("chmod 0644 '%s'; chmod 0755 '%s'", f, d));
%!   f = fullfile (d, "held.pcx");
%!   g = fullfile (d, "held.dcx");
%!   pcxwrite (f, uint8 (magic (8)));
%!   pcxwrite (g, {uint8(magic (8))});
%!   readable (f);
%!   readable (g);
%!   before = {read_bytes(f), read_bytes(g)};
%!   pids(end + 1) = hold_lock (f);
%!   pids(end + 1) = hold_lock (g);
%!   calls = {@() pcxwrite (f, uint8 (magic (4))), f;
%!            @() pcxwrite (g, {uint8(magic (4))}, "WriteMode", "append"), g};
%!   for i = 1:rows (calls)
%!     msg = "";
%!     try
%!       calls{i, 1} ();
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     assert (msg, sprintf ("pcxwrite: %s: File is locked by another process", calls{i, 2}));
%!   endfor
%!   assert ({read_bytes(f), read_bytes(g)}, before);
%!
%!   ## Ctrl-C: a host of its own, interrupted a second into the wait, ends
%!   ## there (not returning, nor refusing after the wait's bound).
%!   script = fullfile (d, "child.m");
%!   fid = fopen (script, "w");
%!   fprintf (fid, "addpath ('%s');\ntry\n  pcxwrite ('%s', uint8 (1));\ncatch e\n  disp (e.message);\nend\ndisp ('returned');\n",
%!            fileparts (which ("pcxwrite")), f);
%!   fclose (fid);
%!   out = fullfile (d, "child.out");
%!   how = run_command (sprintf ("/usr/bin/python3 '%s' '%s' '%s' '%s'",
%!                               file_in_loadpath ("interrupt_host.py"),
%!                               fullfile (OCTAVE_HOME, "bin", "octave-cli"), script, out));
%!   text = fileread (out);
%!   assert (strncmp (how, "ended", 5), [how text]);
%!   assert (isempty (strfind (text, "returned")), text);
%!   assert (isempty (strfind (text, "locked")), text);
%!   assert (! strcmp (strtrim (how), "ended 0"), [how text]);
%! unwind_protect_cleanup
%!   for p = pids
%!     try
%!       kill (p, 9);
%!     catch
%!     end_try_catch
%!   endfor
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A FIFO that no process reads: refused at once, in one line.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "fifo.pcx");
%!   assert (mkfifo (f, 600), 0);  # read as octal digits
%!   msg = "";
%!   try
%!     pcxwrite (f, uint8 (magic (4)));
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   assert (msg, sprintf ("pcxwrite: %s: FIFO has no reader; nothing was written", f));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

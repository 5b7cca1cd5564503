## The README's host code examples run as written, in order, in a scratch
## folder (the package example is run by the package test, where the
## package is installed).

%!test
%! readme = fullfile (fileparts (file_in_loadpath ("test_readme.m")), "..", "..", "README.md");
%! blocks = regexp (fileread (readme), '```octave\n(.*?)```', "tokens");
%! blocks = cellfun (@(b) b{1}, blocks, "UniformOutput", false);
%! blocks = blocks(cellfun (@isempty, strfind (blocks, "pkg load")));
%! assert (numel (blocks) >= 3);
%! d = tempname ();
%! mkdir (d);
%! old = cd (d);
%! unwind_protect
%!   for i = 1:numel (blocks)
%!     try
%!       evalc (blocks{i});
%!     catch err
%!       error ("README example %d: %s\n%s", i, err.message, blocks{i});
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   cd (old);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## The README's host code examples run as written, in order, in a scratch
## folder, each in a workspace of its own, so that each block also works
## when copied alone into a new session. Each block starts from
## "pkg load telvane"; here the build is on the path, so loading and
## unloading the package are its registration with imformats and the
## restoring of the previous entries (the package test runs the same
## blocks with the package installed).

%!function run_block (code)
%!  evalc (code);
%!endfunction

%!test
%! root = fullfile (fileparts (file_in_loadpath ("test_readme.m")), "..", "..");
%! readme = fileread (fullfile (root, "README.md"));
%! blocks = regexp (readme, '```octave\n(.*?)```', "tokens");
%! blocks = cellfun (@(b) b{1}, blocks, "UniformOutput", false);
%! assert (! isempty (blocks));
%! for i = 1:numel (blocks)
%!   if (! strncmp (blocks{i}, "pkg load telvane\n", 17))
%!     error ("README example %d does not start with pkg load telvane:\n%s", i, blocks{i});
%!   endif
%! endfor
%! d = tempname ();
%! mkdir (d);
%! old = cd (d);
%! unwind_protect
%!   for i = 1:numel (blocks)
%!     code = regexprep (blocks{i}, '^pkg load telvane$', '__telvane_imformats__ ("register");',
%!                       "lineanchors");
%!     code = regexprep (code, '^pkg unload telvane$', '__telvane_imformats__ ("restore");',
%!                       "lineanchors");
%!     try
%!       run_block (code);
%!     catch err
%!       error ("README example %d: %s\n%s", i, err.message, blocks{i});
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   __telvane_imformats__ ("restore");
%!   cd (old);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## The README names every compiled module that modules.mk lists.
%!test
%! root = fullfile (fileparts (file_in_loadpath ("test_readme.m")), "..", "..");
%! readme = fileread (fullfile (root, "README.md"));
%! list = regexp (fileread (fullfile (root, "modules.mk")), '^TELVANE_MODULES *= *(.*?)$',
%!                "tokens", "once", "lineanchors");
%! modules = strsplit (strtrim (list{1}));
%! assert (! isempty (modules));
%! for i = 1:numel (modules)
%!   if (isempty (strfind (readme, ["`" modules{i} "`"])))
%!     error ("README does not name the module %s", modules{i});
%!   endif
%! endfor

## -*- texinfo -*-
## @deftypefn {} {} telvane (@var{filename}, @var{data})
## Append the columns of the uint8 matrix @var{data} to the file
## @var{filename}, each encoded as one run-length line of the PCX image
## format.
##
## The file is opened for binary appending (created when missing); whatever
## it already holds stays in front of the new bytes.  Every column of
## @var{data} is one line, encoded on its own: runs of equal bytes, at most 63
## long, become a count byte (192 + length) and the value; a lone byte of value
## 0 to 63 is written bare.  Nothing else is written: no header, no palette.
## A uint8 array of more than two dimensions is taken as
## @code{size (@var{data}, 1)} rows by the product of the other sizes.  An
## empty @var{data} creates the file if needed and appends nothing.
##
## Errors: "Too few input arguments", "Too many input arguments",
## "Too many output arguments", "FILENAME must be a string",
## "Class of data array must be uint8", a FILENAME holding a NUL character,
## and the system's text when the file cannot be opened, written or closed
## (for example "No such file or directory", "No space left on device").
##
## Example: write a PCX body, one scan line per image row:
##
## @example
## @group
## img = uint8 (magic (8));          # H x W indices
## telvane ("body.bin", img.');      # each image row is one column
## @end group
## @end example
##
## The compiled module @file{telvane.mex} does the work; it sits beside this
## file, which gives its help, and takes precedence over it.
## @end deftypefn

function telvane (varargin)
  error ("telvane:module-missing", ["telvane: the compiled module telvane.mex is not built or not on the ", ...
          "load path ahead of telvane.m; build it (cmake -S . -B build && cmake ", ...
          "--build build, then addpath build) or install the package ", ...
          "(pkg install telvane-VERSION.tar.gz, then pkg load telvane)"]);
endfunction

%!function msg = error_of (f)
%!  msg = "";
%!  try
%!    f ();
%!  catch err
%!    msg = err.message;
%!  end_try_catch
%!endfunction

%!function [a, b] = two_outputs (varargin)
%!  [a, b] = telvane (varargin{:});
%!endfunction

%!assert (exist ("telvane"), 3)

## The five argument messages, in their fixed order; none touches the file.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "out.pcx");
%!   u = uint8 (1);
%!   cases = {
%!     @() telvane(),                        "Too few input arguments"
%!     @() telvane(f),                       "Too few input arguments"
%!     @() telvane(f, u, u),                 "Too many input arguments"
%!     @() two_outputs(f, u, u),             "Too many input arguments"
%!     @() two_outputs(f, u),                "Too many output arguments"
%!     @() telvane(1, 2),                    "FILENAME must be a string"
%!     @() telvane(uint8(65), u),            "FILENAME must be a string"
%!     @() telvane({f}, u),                  "FILENAME must be a string"
%!     @() telvane(f, 1),                    "Class of data array must be uint8"
%!     @() telvane(f, single(1)),            "Class of data array must be uint8"
%!     @() telvane(f, int8(1)),              "Class of data array must be uint8"
%!     @() telvane(f, uint16(1)),            "Class of data array must be uint8"
%!     @() telvane(f, "a"),                  "Class of data array must be uint8"
%!     @() telvane(f, true),                 "Class of data array must be uint8"
%!     @() telvane(f, {u}),                  "Class of data array must be uint8"
%!     @() telvane(f, struct("a", u)),       "Class of data array must be uint8"
%!   };
%!   for i = 1:rows (cases)
%!     assert (error_of (cases{i, 1}), ["telvane: " cases{i, 2}]);
%!   endfor
%!   assert (exist (f, "file"), 0);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A result requested from a single-output call.
%!test
%! f = tempname ();
%! try
%!   x = telvane (f, uint8 (1));
%!   error ("no error raised");
%! catch err
%!   assert (err.message, "telvane: Too many output arguments");
%! end_try_catch
%! assert (exist (f, "file"), 0);

## Refused names: the system's text where the file cannot be opened; a NUL
## reaches neither the shortened name nor the full one.
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "a");
%!   cases = {
%!     "",                              "No such file or directory"
%!     fullfile(d, "missing", "x.pcx"), "No such file or directory"
%!     d,                               "Is a directory"
%!     "/dev/full",                     "No space left on device"
%!     [f char(0) "b"],                 "FILENAME must not contain a NUL character"
%!     [f char(0)],                     "FILENAME must not contain a NUL character"
%!   };
%!   for i = 1:rows (cases)
%!     assert (error_of (@() telvane (cases{i, 1}, uint8 (7))),
%!             ["telvane: " cases{i, 2}]);
%!   endfor
%!   assert (numel (dir (d)), 2);   # only . and ..
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Columns are lines; runs never join across columns.
%!test
%! f = tempname ();
%! unwind_protect
%!   cases = {
%!     uint8([7 7; 7 7]),        uint8([194 7 194 7])
%!     uint8([65 65 65]),        uint8([193 65 193 65 193 65])
%!     uint8([65; 65; 65]),      uint8([195 65])
%!     uint8([63; 64]),          uint8([63 193 64])
%!     repmat(uint8(9), 127, 1), uint8([255 9 255 9 9])
%!   };
%!   for i = 1:rows (cases)
%!     telvane (f, cases{i, 1});
%!     fid = fopen (f, "r");
%!     bytes = fread (fid, Inf, "uint8=>uint8")';
%!     fclose (fid);
%!     unlink (f);
%!     assert (bytes, cases{i, 2});
%!   endfor
%! unwind_protect_cleanup
%!   if (exist (f, "file"))
%!     unlink (f);
%!   endif
%! end_unwind_protect

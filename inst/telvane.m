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
  error (["telvane: the compiled module telvane.mex is not built or not on the ", ...
          "load path ahead of telvane.m; build it (cmake -S . -B build && cmake ", ...
          "--build build, then addpath build) or install the package ", ...
          "(pkg install telvane-VERSION.tar.gz, then pkg load telvane)"]);
endfunction

%!test
%! f = [tempname() ".bin"];
%! unwind_protect
%!   telvane (f, uint8 ([7 7; 7 7]));
%!   telvane (f, uint8 ([63; 64]));
%!   fid = fopen (f, "r");
%!   bytes = fread (fid, Inf, "uint8=>uint8")';
%!   fclose (fid);
%!   assert (bytes, uint8 ([194 7 194 7 63 193 64]));
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect
%!error <Too few input arguments> telvane ("x.bin")
%!error <Class of data array must be uint8> telvane (tempname (), 1)
%!error <No such file or directory> telvane (fullfile (tempname (), "x"), uint8 (1))

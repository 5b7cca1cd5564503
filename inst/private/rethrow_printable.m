## -*- texinfo -*-
## @deftypefn {} {} rethrow_printable (@var{err})
## Raise @var{err}, an error the host raised (its own reader's or writer's,
## which carry the file's name as it is), again with its identifier and its
## message in one line as @code{printable_name} shows it, so that no name
## can break the line or drive the terminal.
## @end deftypefn

function rethrow_printable (err)
  error (struct ("identifier", err.identifier, "message", printable_name (err.message),
                 "stack", err.stack));
endfunction

## -*- texinfo -*-
## @deftypefn {} {[@dots{}] =} call_module (@var{who}, @var{filename}, @var{module}, @dots{})
## Call the compiled @var{module} with the arguments that follow, its
## outputs as many as the caller asks for.  Its errors are raised as
## @var{who}'s, in one line: the module's missing-module message as it is
## (its identifier @qcode{"telvane:module-missing"} kept), any other after
## @var{filename} (unless that is empty) as @code{printable_name} shows it.
## @end deftypefn

function varargout = call_module (who, filename, module, varargin)
  try
    [varargout{1:nargout}] = feval (module, varargin{:});
  catch err
    if (strcmp (err.identifier, "telvane:module-missing"))
      error (err.identifier, "%s: %s", who, err.message);
    endif
    msg = regexprep (err.message, ["^" module ": "], "");
    if (isempty (filename))
      error ("%s: %s", who, msg);
    endif
    error ("%s: %s: %s", who, printable_name (filename), msg);
  end_try_catch
endfunction

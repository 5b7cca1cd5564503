## msg = error_of (f): the message of the error that calling f raises, or
## "" when it raises none.
function msg = error_of (f)
  msg = "";
  try
    f ();
  catch err
    msg = err.message;
  end_try_catch
endfunction

## text = run_command (cmd): runs CMD in the shell and gives what it printed;
## fails with the command and that output when it exits other than 0.
function text = run_command (cmd)
  [status, text] = system (cmd);
  if (status != 0)
    error ("%s failed: %s", cmd, text);
  endif
endfunction

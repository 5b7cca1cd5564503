## -*- texinfo -*-
## @deftypefn {} {[@var{img}, @var{map}, @var{alpha}] =} read_page_image (@var{who}, @var{filename}, @var{options})
## The page of @var{filename} that the read module's @var{options} (its
## @code{Page} and @code{HostClasses}) say; failures name @var{who}.
##
## A page that reads as logical is decoded into an array made here: asked
## with four outputs, the module checks the page and gives only its size,
## and the second call hands it @code{false (@var{h}, @var{w})}, which the
## module fills in place.  A logical array the module made itself would be
## copied on its way back: twice the image at the peak.  The contract: the
## array is made just before the call and shared with no other variable,
## so that filling it changes nothing else.
## @end deftypefn

function [img, map, alpha] = read_page_image (who, filename, options)
  [img, map, alpha, logical_size] = call_module (who, filename, "__telvane_pcxread__",
                                                 filename, "image", options);
  if (isempty (logical_size))
    return;                             # the module made the image itself
  endif
  try
    img = false (logical_size);
  catch
    error ("%s: %s: Not enough memory for the %d x %d image's %.0f MB", who,
           printable_name (filename), logical_size, prod (logical_size) / 1e6);
  end_try_catch
  [~, map, alpha] = call_module (who, filename, "__telvane_pcxread__", filename, "image",
                                 options, img);
endfunction

## -*- texinfo -*-
## @deftypefn {} {[@var{img}, @var{map}, @var{alpha}] =} read_page_image (@var{who}, @var{filename}, @var{options})
## The page of @var{filename} that the read module's @var{options} (its
## @code{Page} and @code{HostClasses}) say; failures name @var{who}.
##
## The page is decoded into an array made here: asked with four outputs,
## the module checks the page and gives only the array's size, and the
## second call hands it the array, which the module fills in place.  An
## array the module made itself would be copied on its way back: twice the
## image at the peak, and every page of the copy fresh.  The contract: the
## array is made just before the call and shared with no other variable,
## so that filling it changes nothing else.
## @end deftypefn

function [img, map, alpha] = read_page_image (who, filename, options)
  [img, map, alpha, shape] = call_module (who, filename, "__telvane_pcxread__",
                                          filename, "image", options);
  if (isempty (shape))
    return;                             # the module made the image itself
  endif
  try
    if (shape(4))
      img = false (shape(1:2));
    else
      img = zeros (shape(1:3), "uint8");
    endif
  catch
    error ("%s: %s: Not enough memory for the %d x %d image's %.0f MB", who,
           printable_name (filename), shape(1), shape(2), prod (shape(1:3)) / 1e6);
  end_try_catch
  [~, map, alpha, to_logical] = call_module (who, filename, "__telvane_pcxread__", filename,
                                             "image", options, img);
  if (! isempty (to_logical))
    img = logical (img);                # black and white held in 8 bits
  endif
endfunction

## rgb = indexed_to_rgb (img, map): the H x W x 3 uint8 colours of an image
## as the host reads and writes it: indices (from 0 in an integer or logical
## class, from 1 in a floating one) into MAP (N x 3 doubles in [0, 1]); with
## no MAP or an empty one, logical as black and white, one plane of grey as
## three, and true colour as it is.
function rgb = indexed_to_rgb (img, map = [])
  if (! isempty (map))
    if (isfloat (img))
      idx = img;
    else
      idx = double (img) + 1;
    endif
    map = uint8 (round (map * 255));
    rgb = reshape (map(idx, :), [size(img), 3]);
  elseif (islogical (img))
    rgb = repmat (uint8 (img) * 255, [1 1 3]);
  elseif (size (img, 3) == 1)
    rgb = repmat (img, [1 1 3]);
  else
    rgb = img;
  endif
endfunction

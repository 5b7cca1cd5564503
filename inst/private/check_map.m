## -*- texinfo -*-
## @deftypefn {} {[@var{map8}, @var{bw}] =} check_map (@var{who}, @var{map}, @var{most}, @var{what}, @var{bytes})
## Check the colour map @var{map} of @var{who}: N x 3, 1 to @var{most}
## rows (@var{what} follows that in the message, e.g.
## @qcode{" for BitDepth 4"}), values in [0, 1].  @var{map8} is the map
## as the file holds it, @code{round (255 * @var{map})} as uint8, or with
## @var{bytes} true, @var{map} itself, already those bytes (as the colour
## reduction module gives them); @var{bw} is true when each of its rows is
## black or white.
## @end deftypefn

function [map8, bw] = check_map (who, map, most, what = "", bytes = false)
  if (! isnumeric (map) || ! isreal (map) || ndims (map) != 2 || columns (map) != 3
      || rows (map) < 1 || rows (map) > most)
    error ("%s: MAP must be an N x 3 colour map with 1 to %d rows%s", who, most, what);
  endif
  if (issparse (map))
    error ("%s: MAP must be a full matrix, not sparse; give full (MAP)", who);
  elseif (bytes)
    map8 = map;
  elseif (! all (isfinite (map(:))) || any (map(:) < 0 | map(:) > 1))
    error ("%s: MAP values must be between 0 and 1", who);
  else
    map8 = uint8 (round (double (map) * 255));
  endif
  bw = all (all (map8 == 0, 2) | all (map8 == 255, 2));
endfunction

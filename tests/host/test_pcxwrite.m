## Whole PCX images written by pcxwrite, decoded by independent decoders run
## as black boxes: the host's imread, Pillow, netpbm's pcxtoppm and
## GraphicsMagick. Every decoder must give back the exact pixels.

%!function rgb = read_ppm (file)
%!  fid = fopen (file, "r");
%!  bytes = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!  ## Header: "P6", width, height, maxval, each after white space.
%!  fields = {};
%!  k = 1;
%!  while (numel (fields) < 4)
%!    while (any (bytes(k) == [9 10 13 32])) k++; endwhile
%!    s = k;
%!    while (! any (bytes(k) == [9 10 13 32])) k++; endwhile
%!    fields{end+1} = char (bytes(s:k-1));
%!  endwhile
%!  assert (fields{1}, "P6");
%!  w = str2double (fields{2});
%!  h = str2double (fields{3});
%!  assert (str2double (fields{4}), 255);
%!  pixels = bytes(k+1:k+3*w*h);
%!  rgb = permute (reshape (pixels, 3, w, h), [3 2 1]);
%!endfunction

%!function rgb = decode (file, decoder)
%!  out = [tempname() ".ppm"];
%!  unwind_protect
%!    switch (decoder)
%!      case "imread"
%!        [a, map] = imread (file);
%!        if (! isempty (map))
%!          map = uint8 (round (map * 255));
%!          rgb = reshape (map(double (a) + 1, :), [size(a), 3]);
%!        elseif (size (a, 3) == 1)
%!          rgb = repmat (a, [1 1 3]);
%!        else
%!          rgb = a;
%!        endif
%!        return;
%!      case "pillow"
%!        cmd = sprintf ("/usr/bin/python3 '%s' '%s' '%s'",
%!                       file_in_loadpath ("pil_to_ppm.py"), file, out);
%!      case "pcxtoppm"
%!        cmd = sprintf ("pcxtoppm '%s' > '%s' 2>/dev/null", file, out);
%!      case "gm"
%!        cmd = sprintf ("gm convert '%s' 'ppm:%s'", file, out);
%!    endswitch
%!    [status, text] = system (cmd);
%!    if (status != 0)
%!      error ("%s failed on %s: %s", decoder, file, text);
%!    endif
%!    rgb = read_ppm (out);
%!  unwind_protect_cleanup
%!    if (exist (out, "file"))
%!      delete (out);
%!    endif
%!  end_unwind_protect
%!endfunction

## What the pixels must decode to.
%!function rgb = expected_rgb (img, map)
%!  if (size (img, 3) == 3)
%!    rgb = img;
%!  elseif (nargin < 2)
%!    rgb = repmat (img, [1 1 3]);
%!  else
%!    map = uint8 (round (map * 255));
%!    if (isa (img, "uint8"))
%!      idx = double (img) + 1;
%!    else
%!      idx = img;
%!    endif
%!    rgb = reshape (map(idx, :), [size(img), 3]);
%!  endif
%!endfunction

%!function img = photo_like (h, w, c)
%!  rand ("seed", h * w + c);
%!  [x, y] = meshgrid (1:w, 1:h);
%!  img = zeros (h, w, c);
%!  for p = 1:c
%!    img(:, :, p) = (128 + 70 * sin (x / (40 + 9 * p) + y / 90) .* cos (y / (55 + p))
%!                    + 20 * sin ((x + y) / 7) + 6 * (rand (h, w) - 0.5));
%!  endfor
%!  img = uint8 (img);
%!endfunction

## The images, each written once and decoded by every decoder.
%!test
%! d = tempname ();
%! mkdir (d);
%! rand ("seed", 5);
%! map16 = round (rand (16, 3) * 255) / 255;
%! map256 = round (rand (256, 3) * 255) / 255;
%! runs = repmat (uint8 ([zeros(1, 70), 200 * ones(1, 130), 7, 63, 64]), 3, 1);
%! cases = {
%!   "1x1 grey",            uint8(200),                    {}
%!   "1x1 indexed",         uint8(0),                      {[0.2 0.4 0.6]}
%!   "1xN grey",            uint8([0 63 64 191 192 255 9]), {}
%!   "Nx1 indexed double",  (1:9)',                        {map16}
%!   "odd width",           uint8(mod(magic(13)(1:5, :), 16)), {map16}
%!   "runs over 63",        runs,                          {}
%!   "all 256 grey",        uint8(reshape(0:255, 16, 16)), {}
%!   "all 256 indexed",     uint8(0:255),                  {map256}
%!   "16 colours",          uint8(mod((1:40)' + (1:33), 16)), {map16}
%!   "photo 640x480 grey",  photo_like(480, 640, 1),       {}
%!   "true colour odd",     photo_like(7, 11, 3),          {}
%!   "photo 640x480 rgb",   photo_like(480, 640, 3),       {}
%! };
%! decoders = {"imread", "pillow", "pcxtoppm", "gm"};
%! for i = 1:rows (cases)
%!   [name, img, extra] = cases{i, :};
%!   f = fullfile (d, sprintf ("img%d.pcx", i));
%!   pcxwrite (f, img, extra{:});
%!   want = expected_rgb (img, extra{:});
%!   for j = 1:numel (decoders)
%!     got = decode (f, decoders{j});
%!     if (! isequal (got, want))
%!       error ("%s: %s decodes different pixels", name, decoders{j});
%!     endif
%!   endfor
%! endfor
%! confirm_recursive_rmdir (false, "local");
%! rmdir (d, "s");

## The header and the palette, byte for byte.
%!test
%! f = [tempname() ".pcx"];
%! img = uint8 ([1 1 1; 2 2 2]);           # 2 rows, odd width 3
%! map = [0 0 0; 1 0 0; 0 1 0];
%! pcxwrite (f, img, map);
%! b = read_bytes (f);
%! delete (f);
%! assert (b(1:4), uint8 ([10 5 1 8]));
%! assert (b(5:12), uint8 ([0 0 0 0 2 0 1 0]));     # window 0 0 2 1
%! assert (b(13:16), uint8 ([72 0 72 0]));
%! assert (b(17:65), zeros (1, 49, "uint8"));        # EGA palette, reserved
%! assert (b(66:70), uint8 ([1 4 0 1 0]));           # planes, bytes per line, colour
%! assert (b(71:74), uint8 ([3 0 2 0]));             # screen size
%! assert (b(75:128), zeros (1, 54, "uint8"));
%! ## Two lines of 4 bytes: 1 1 1 0 and 2 2 2 0.
%! assert (b(129:134), uint8 ([195 1 0 195 2 0]));
%! assert (b(135), uint8 (12));
%! assert (b(136:144), uint8 ([0 0 0 255 0 0 0 255 0]));
%! assert (numel (b), 134 + 1 + 768);

%!test
%! f = [tempname() ".pcx"];
%! img = cat (3, uint8 ([70 70]), uint8 ([5 6]), uint8 ([0 0]));
%! pcxwrite (f, img);
%! b = read_bytes (f);
%! delete (f);
%! assert (b(66:70), uint8 ([3 2 0 1 0]));
%! assert (b(129:end), uint8 ([194 70 5 6 194 0]));   # R, G, B lines; no palette

%!test
%! f = [tempname() ".pcx"];
%! pcxwrite (f, uint8 ([0 255]));
%! b = read_bytes (f);
%! delete (f);
%! assert (b(69:70), uint8 ([2 0]));                  # grey
%! assert (b(129:131), uint8 ([0 193 255]));
%! assert (b(132), uint8 (12));
%! assert (b(133:end), reshape (repmat (uint8 (0:255), 3, 1), 1, []));

## Bad input: a one-line error, and the file system as it was.
%!test
%! d = tempname ();
%! mkdir (d);
%! f = fullfile (d, "keep.pcx");
%! fid = fopen (f, "w"); fwrite (fid, uint8 ([1 2 3])); fclose (fid);
%! g = fullfile (d, "new.pcx");
%! u = uint8 (magic (4));
%! cases = {
%!   {f, zeros(0, 3, "uint8")},            "non-empty"
%!   {f, uint8(ones(2, 2, 2))},            "H x W x 3"
%!   {f, ones(2)},                         "uint8 grey"
%!   {f, int16(u)},                        "uint8 grey"
%!   {f, cat(3, u, u, u), gray(4)},        "takes no MAP"
%!   {f, cat(3, ones(2), ones(2), ones(2))}, "must be uint8"
%!   {f, u, gray(4)},                      "past the end of MAP"
%!   {f, [1 2; 3 5], gray(4)},             "integers from 1"
%!   {f, [0 1], gray(4)},                  "integers from 1"
%!   {f, [1.5 1], gray(4)},                "integers from 1"
%!   {f, uint8(1), gray(4)(:, 1:2)},       "N x 3"
%!   {f, uint8(1), gray(257)},             "N x 3"
%!   {f, uint8(1), [0 0 2]},               "between 0 and 1"
%!   {f, uint8(1), [0 NaN 0]},             "between 0 and 1"
%!   {f, int8(1), gray(4)},                "indices must be"
%!   {f, zeros(1, 65535, "uint8")},        "too large"
%!   {1, u},                               "FILENAME"
%!   {["ab"; "cd"], u},                    "FILENAME"
%!   {g, {u}},                             "must be uint8"
%! };
%! for i = 1:rows (cases)
%!   msg = error_of (@() pcxwrite (cases{i, 1}{:}));
%!   if (isempty (strfind (msg, cases{i, 2})) || isempty (regexp (msg, '^pcxwrite: ')))
%!     error ("case %d: got '%s', expected '%s'", i, msg, cases{i, 2});
%!   endif
%!   assert (any (msg == "\n"), false);
%! endfor
%! assert (read_bytes (f), uint8 ([1 2 3]));
%! assert (exist (g, "file"), 0);
%! fail ("pcxwrite (f)", "Invalid call");
%! confirm_recursive_rmdir (false, "local");
%! rmdir (d, "s");

## A failure part-way removes the partial file, but never a device.
%!test
%! d = tempname ();
%! assert (regexp (error_of (@() pcxwrite (fullfile (d, "x.pcx"), uint8 (1))),
%!                 '^pcxwrite: cannot open'), 1);
%! msg = error_of (@() pcxwrite ("/dev/full", uint8 (1)));
%! assert (! isempty (strfind (msg, "/dev/full")));
%! assert (exist ("/dev/full", "file") != 0);


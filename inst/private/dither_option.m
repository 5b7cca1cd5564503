## -*- texinfo -*-
## @deftypefn {} {@var{dither} =} dither_option (@var{who}, @var{args}, @var{methods})
## The dithering method that @var{args}, the options after @var{who}'s
## fixed arguments, ask for: @qcode{"Dither"}, @var{method} pairs (the
## name in any case), and as the last argument the word @qcode{"dither"}
## (the first of @var{methods}, the default) or @qcode{"nodither"}
## (@qcode{"none"}); the last one given counts.  @var{methods} are the
## names that @var{who}'s messages list; @qcode{"none"} is always taken,
## and @qcode{"threshold"} is a name for it.  The result is the module's
## name: @qcode{"floyd-steinberg"}, @qcode{"ordered"} or @qcode{"none"}.
## @end deftypefn

function dither = dither_option (who, args, methods)
  dither = methods{1};
  word = "";
  if (mod (numel (args), 2) == 1 && ischar (args{end})
      && any (strcmpi (args{end}, {"dither", "nodither"})))
    word = lower (args{end});
    args(end) = [];
  endif
  if (mod (numel (args), 2) != 0)
    error ("%s: options must come in OPTION, VALUE pairs", who);
  endif
  for i = 1:2:numel (args)
    if (! ischar (args{i}) || ! strcmpi (args{i}, "dither"))
      error ("%s: unknown option; the one option is \"Dither\"", who);
    endif
    dither = args{i+1};
    if (! ischar (dither) || ! isrow (dither)
        || ! any (strcmpi (dither, [methods, {"none"}])))
      error ("%s: Dither must be %s or \"%s\"", who,
             strjoin (strcat ("\"", methods(1:end-1), "\""), ", "), methods{end});
    endif
    dither = lower (dither);
  endfor
  if (strcmp (word, "dither"))
    dither = methods{1};
  elseif (strcmp (word, "nodither"))
    dither = "none";
  endif
  if (strcmp (dither, "threshold"))
    dither = "none";
  endif
endfunction

/* One small program per image library, built from this file with one of
 * -DUSE_SDL2, -DUSE_SDL1, -DUSE_FREEIMAGE, -DUSE_DEVIL, -DUSE_ALLEGRO4 or
 * -DUSE_ALLEGRO5, as a program built on that library would use it:
 *
 *   client version             the library's version, as it reports it
 *   client read IN.pcx OUT.pam  IN as the library loads it, as RGBA (PAM)
 *   client write IN.pam OUT.pcx IN (RGB) saved by the library as PCX
 *
 * A failure prints the library's own message (or that it gave none) on one
 * line of standard error and exits 1; a library that cannot save PCX exits
 * 3. Nothing needs a display: SDL runs with its dummy driver, Allegro with
 * memory bitmaps. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "%s\n", what && *what ? what : "refused, no message");
  return 1;
}

static int put_pam(const char* path, int w, int h, const unsigned char* rgba) {
  FILE* f = fopen(path, "wb");
  if (!f) return fail("cannot write the output");
  fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  fwrite(rgba, 4, (size_t)w * h, f);
  return fclose(f) == 0 ? 0 : fail("cannot write the output");
}

/* An RGB PPM (P6, maxval 255) as RGB bytes. */
static unsigned char* get_ppm(const char* path, int* w, int* h) {
  FILE* f = fopen(path, "rb");
  int maxval = 0;
  unsigned char* rgb;
  if (!f) return NULL;
  if (fscanf(f, "P6 %d %d %d", w, h, &maxval) != 3 || maxval != 255 || fgetc(f) == EOF) {
    fclose(f);
    return NULL;
  }
  rgb = malloc((size_t)*w * *h * 3);
  if (rgb && fread(rgb, 3, (size_t)*w * *h, f) != (size_t)*w * *h) {
    free(rgb);
    rgb = NULL;
  }
  fclose(f);
  return rgb;
}

#if defined(USE_SDL2) || defined(USE_SDL1)
#if defined(USE_SDL2)
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#else
#include <SDL/SDL.h>
#include <SDL/SDL_image.h>
#endif

static Uint32 pixel_at(SDL_Surface* s, int x, int y) {
  const Uint8* p = (const Uint8*)s->pixels + y * s->pitch + x * s->format->BytesPerPixel;
  switch (s->format->BytesPerPixel) {
    case 1: return *p;
    case 2: return *(const Uint16*)p;
    case 3: return (Uint32)p[0] | (Uint32)p[1] << 8 | (Uint32)p[2] << 16;
    default: return *(const Uint32*)p;
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    const SDL_version* v = IMG_Linked_Version();
    printf("%d.%d.%d\n", v->major, v->minor, v->patch);
    return 0;
  }
  if (argc != 4) return fail("usage: client version | read IN OUT | write IN OUT");
  if (strcmp(argv[1], "write") == 0) return 3;
  SDL_Surface* s = IMG_Load(argv[2]);
  if (!s) return fail(IMG_GetError());
  SDL_LockSurface(s);
  unsigned char* out = malloc((size_t)s->w * s->h * 4);
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      Uint8* o = out + 4 * ((size_t)y * s->w + x);
      SDL_GetRGBA(pixel_at(s, x, y), s->format, &o[0], &o[1], &o[2], &o[3]);
    }
  }
  SDL_UnlockSurface(s);
  return put_pam(argv[3], s->w, s->h, out);
}

#elif defined(USE_FREEIMAGE)
#include <FreeImage.h>

static char message[512];
static void on_message(FREE_IMAGE_FORMAT fif, const char* text) {
  (void)fif;
  snprintf(message, sizeof message, "%s", text);
}

int main(int argc, char** argv) {
  FreeImage_Initialise(FALSE);
  FreeImage_SetOutputMessage(on_message);
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("%s\n", FreeImage_GetVersion());
    return 0;
  }
  if (argc != 4) return fail("usage: client version | read IN OUT | write IN OUT");
  if (strcmp(argv[1], "write") == 0) {
    if (!FreeImage_FIFSupportsWriting(FIF_PCX)) return 3;
  }
  FIBITMAP* b = FreeImage_Load(FIF_PCX, argv[2], 0);
  if (!b) return fail(message);
  FIBITMAP* c = FreeImage_ConvertTo32Bits(b);
  if (!c) return fail("cannot convert to 32 bits");
  int w = (int)FreeImage_GetWidth(c), h = (int)FreeImage_GetHeight(c);
  unsigned char* out = malloc((size_t)w * h * 4);
  for (int y = 0; y < h; ++y) {
    const BYTE* line = FreeImage_GetScanLine(c, h - 1 - y);  /* bottom-up */
    for (int x = 0; x < w; ++x) {
      unsigned char* o = out + 4 * ((size_t)y * w + x);
      o[0] = line[4 * x + FI_RGBA_RED];
      o[1] = line[4 * x + FI_RGBA_GREEN];
      o[2] = line[4 * x + FI_RGBA_BLUE];
      o[3] = line[4 * x + FI_RGBA_ALPHA];
    }
  }
  return put_pam(argv[3], w, h, out);
}

#elif defined(USE_DEVIL)
#include <IL/il.h>
#include <IL/ilu.h>

int main(int argc, char** argv) {
  ilInit();
  iluInit();
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    int v = ilGetInteger(IL_VERSION_NUM);
    printf("%d.%d.%d\n", v / 100, v / 10 % 10, v % 10);
    return 0;
  }
  if (argc != 4) return fail("usage: client version | read IN OUT | write IN OUT");
  ILuint id;
  ilGenImages(1, &id);
  ilBindImage(id);
  ilEnable(IL_ORIGIN_SET);
  ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
  if (strcmp(argv[1], "write") == 0) {
    int w, h;
    unsigned char* rgb = get_ppm(argv[2], &w, &h);
    if (!rgb) return fail("cannot read the input");
    /* Images made from memory have their origin at the lower left: the
     * rows go in bottom first. */
    unsigned char* up = malloc((size_t)w * h * 3);
    for (int y = 0; y < h; ++y) {
      memcpy(up + (size_t)y * w * 3, rgb + (size_t)(h - 1 - y) * w * 3, (size_t)w * 3);
    }
    ilTexImage(w, h, 1, 3, IL_RGB, IL_UNSIGNED_BYTE, up);
    ilEnable(IL_FILE_OVERWRITE);
    if (!ilSave(IL_PCX, argv[3])) return fail(iluErrorString(ilGetError()));
    return 0;
  }
  if (!ilLoad(IL_PCX, argv[2])) return fail(iluErrorString(ilGetError()));
  if (!ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE)) return fail(iluErrorString(ilGetError()));
  int w = ilGetInteger(IL_IMAGE_WIDTH), h = ilGetInteger(IL_IMAGE_HEIGHT);
  const unsigned char* data = ilGetData();
  unsigned char* out = malloc((size_t)w * h * 4);
  const int flip = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT;
  for (int y = 0; y < h; ++y) {
    memcpy(out + (size_t)y * w * 4, data + (size_t)(flip ? h - 1 - y : y) * w * 4, (size_t)w * 4);
  }
  return put_pam(argv[3], w, h, out);
}

#elif defined(USE_ALLEGRO4)
#include <allegro.h>

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("%s\n", ALLEGRO_VERSION_STR);
    return 0;
  }
  if (argc != 4) return fail("usage: client version | read IN OUT | write IN OUT");
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return fail(allegro_error);
  set_color_depth(32);
  set_color_conversion(COLORCONV_NONE);
  PALETTE pal;
  if (strcmp(argv[1], "write") == 0) {
    int w, h;
    unsigned char* rgb = get_ppm(argv[2], &w, &h);
    if (!rgb) return fail("cannot read the input");
    BITMAP* b = create_bitmap_ex(24, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = rgb + 3 * ((size_t)y * w + x);
        putpixel(b, x, y, makecol_depth(24, p[0], p[1], p[2]));
      }
    }
    get_palette(pal);
    return save_pcx(argv[3], b, pal) == 0 ? 0 : fail(allegro_error);
  }
  BITMAP* b = load_pcx(argv[2], pal);
  if (!b) return fail(allegro_error);
  const int depth = bitmap_color_depth(b);
  unsigned char* out = malloc((size_t)b->w * b->h * 4);
  for (int y = 0; y < b->h; ++y) {
    for (int x = 0; x < b->w; ++x) {
      unsigned char* o = out + 4 * ((size_t)y * b->w + x);
      const int c = getpixel(b, x, y);
      if (depth == 8) {
        /* The palette's 6-bit levels, as Allegro 4 keeps them. */
        o[0] = (unsigned char)(pal[c].r * 255 / 63);
        o[1] = (unsigned char)(pal[c].g * 255 / 63);
        o[2] = (unsigned char)(pal[c].b * 255 / 63);
      } else {
        o[0] = (unsigned char)getr_depth(depth, c);
        o[1] = (unsigned char)getg_depth(depth, c);
        o[2] = (unsigned char)getb_depth(depth, c);
      }
      o[3] = 255;
    }
  }
  return put_pam(argv[3], b->w, b->h, out);
}

#elif defined(USE_ALLEGRO5)
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

/* The library's trace lines, where its build keeps them: the last one is
 * the reason a load failed. */
static char trace[512];
static void on_trace(const char* line) {
  snprintf(trace, sizeof trace, "%s", line);
  trace[strcspn(trace, "\n")] = 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    const uint32_t v = al_get_allegro_version();
    printf("%u.%u.%u\n", v >> 24, (v >> 16) & 255, (v >> 8) & 255);
    return 0;
  }
  if (argc != 4) return fail("usage: client version | read IN OUT | write IN OUT");
  al_register_trace_handler(on_trace);
  if (!al_init() || !al_init_image_addon()) return fail("al_init failed");
  al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
  if (strcmp(argv[1], "write") == 0) {
    int w, h;
    unsigned char* rgb = get_ppm(argv[2], &w, &h);
    if (!rgb) return fail("cannot read the input");
    ALLEGRO_BITMAP* b = al_create_bitmap(w, h);
    al_set_target_bitmap(b);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = rgb + 3 * ((size_t)y * w + x);
        al_put_pixel(x, y, al_map_rgb(p[0], p[1], p[2]));
      }
    }
    al_unlock_bitmap(b);
    return al_save_bitmap(argv[3], b) ? 0 : fail("al_save_bitmap failed");
  }
  ALLEGRO_BITMAP* b = al_load_bitmap(argv[2]);
  if (!b) return fail(*trace ? trace : "al_load_bitmap returned no bitmap");
  const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
  unsigned char* out = malloc((size_t)w * h * 4);
  al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* o = out + 4 * ((size_t)y * w + x);
      al_unmap_rgba(al_get_pixel(b, x, y), &o[0], &o[1], &o[2], &o[3]);
    }
  }
  return put_pam(argv[3], w, h, out);
}
#else
#error "build with one of USE_SDL2, USE_SDL1, USE_FREEIMAGE, USE_DEVIL, USE_ALLEGRO4, USE_ALLEGRO5"
#endif

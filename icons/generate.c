/* Draws the application icons: a rounded square with an open ring, the mark of the app.
 * Usage: generate OUTDIR  -> 32x32.png 128x128.png 128x128@2x.png icon.svg icon.icns icon.ico
 * The SVG is the same drawing as the PNGs, for the desktop's scalable icon. */
#include <cairo-svg.h>
#include <cairo.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void draw(cairo_t* cr, double s) {
  double r = s * 0.22, m = s * 0.04, w = s - 2 * m;
  cairo_new_sub_path(cr);
  cairo_arc(cr, m + w - r, m + r, r, -M_PI / 2, 0);
  cairo_arc(cr, m + w - r, m + w - r, r, 0, M_PI / 2);
  cairo_arc(cr, m + r, m + w - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.07, 0.42, 0.55);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.05, 0.20, 0.36);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  /* The open ring: a "C" whose gap faces the upper right, with a dot in the gap. */
  cairo_set_line_width(cr, s * 0.12);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 0.97, 0.98, 1.0);
  cairo_arc(cr, s / 2, s / 2, s * 0.26, 0.05 * M_PI, 1.70 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, s * 0.70, s * 0.33, s * 0.065, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1.0, 0.74, 0.27);
  cairo_fill(cr);
}

struct buf {
  unsigned char* p;
  size_t n;
};
static cairo_status_t collect(void* c, const unsigned char* d, unsigned int n) {
  struct buf* b = c;
  b->p = realloc(b->p, b->n + n);
  if (!b->p)
    return CAIRO_STATUS_NO_MEMORY;
  memcpy(b->p + b->n, d, n);
  b->n += n;
  return CAIRO_STATUS_SUCCESS;
}

static struct buf png(int size) {
  cairo_surface_t* sf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(sf);
  draw(cr, size);
  cairo_destroy(cr);
  struct buf b = {0, 0};
  cairo_surface_write_to_png_stream(sf, collect, &b);
  cairo_surface_destroy(sf);
  return b;
}

/* A 256-unit canvas without a physical unit: desktops scale it to whatever size they draw. */
static struct buf svg(void) {
  struct buf b = {0, 0};
  cairo_surface_t* sf = cairo_svg_surface_create_for_stream(collect, &b, 256, 256);
  cairo_svg_surface_set_document_unit(sf, CAIRO_SVG_UNIT_USER);
  cairo_t* cr = cairo_create(sf);
  draw(cr, 256);
  cairo_destroy(cr);
  cairo_surface_finish(sf);
  cairo_surface_destroy(sf);
  return b;
}

static int save(const char* dir, const char* name, const void* p, size_t n) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(p, 1, n, f) != n || fclose(f) != 0) {
    perror(path);
    return 1;
  }
  return 0;
}

static void be32(unsigned char* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}
static void le16(unsigned char* p, uint16_t v) {
  p[0] = v;
  p[1] = v >> 8;
}
static void le32(unsigned char* p, uint32_t v) {
  p[0] = v;
  p[1] = v >> 8;
  p[2] = v >> 16;
  p[3] = v >> 24;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  struct buf p32 = png(32), p128 = png(128), p256 = png(256), p512 = png(512);
  int err = save(argv[1], "32x32.png", p32.p, p32.n) |
            save(argv[1], "128x128.png", p128.p, p128.n) |
            save(argv[1], "128x128@2x.png", p256.p, p256.n);
  struct buf vector = svg();
  err |= save(argv[1], "icon.svg", vector.p, vector.n);
  free(vector.p);
  /* ICNS: PNG payloads under the types for 128, 256 and 512 pixels. */
  struct {
    const char* type;
    struct buf* b;
  } icns[] = {{"ic07", &p128}, {"ic08", &p256}, {"ic09", &p512}};
  size_t total = 8;
  for (int i = 0; i < 3; ++i)
    total += 8 + icns[i].b->n;
  unsigned char* out = malloc(total);
  memcpy(out, "icns", 4);
  be32(out + 4, (uint32_t)total);
  size_t at = 8;
  for (int i = 0; i < 3; ++i) {
    memcpy(out + at, icns[i].type, 4);
    be32(out + at + 4, (uint32_t)(8 + icns[i].b->n));
    memcpy(out + at + 8, icns[i].b->p, icns[i].b->n);
    at += 8 + icns[i].b->n;
  }
  err |= save(argv[1], "icon.icns", out, total);
  free(out);
  /* ICO: PNG-compressed entries for 32 and 256 pixels (256 is written as 0). */
  struct buf* ico[] = {&p32, &p256};
  int sizes[] = {32, 0};
  total = 6 + 16 * 2 + p32.n + p256.n;
  out = calloc(1, total);
  le16(out + 2, 1);
  le16(out + 4, 2);
  at = 6 + 16 * 2;
  for (int i = 0; i < 2; ++i) {
    unsigned char* e = out + 6 + 16 * i;
    e[0] = (unsigned char)sizes[i];
    e[1] = (unsigned char)sizes[i];
    le16(e + 4, 1);
    le16(e + 6, 32);
    le32(e + 8, (uint32_t)ico[i]->n);
    le32(e + 12, (uint32_t)at);
    memcpy(out + at, ico[i]->p, ico[i]->n);
    at += ico[i]->n;
  }
  err |= save(argv[1], "icon.ico", out, total);
  free(out);
  free(p32.p);
  free(p128.p);
  free(p256.p);
  free(p512.p);
  return err;
}

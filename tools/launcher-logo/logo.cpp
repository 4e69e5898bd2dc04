// Draws the launcher's logo, a PNG of the product's own: a violet-to-blue rounded
// square holding a white "T" over a chevron. Run as `tavorin-launcher-logo OUT.png
// [SIDE]` by the launcher's build.

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavorin-launcher-logo OUT.png [SIDE]\n");
    return 2;
  }
  int side = argc > 2 ? std::atoi(argv[2]) : 256;
  if (side < 16 || side > 4096) {
    std::fprintf(stderr, "tavorin-launcher-logo: the side must be 16..4096 pixels\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, side / 256.0, side / 256.0);
  // The rounded square with the brand's violet and blue.
  double r = 56;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 256 - r, r, r, -1.5707963, 0);
  cairo_arc(cr, 256 - r, 256 - r, r, 0, 1.5707963);
  cairo_arc(cr, r, 256 - r, r, 1.5707963, 3.1415926);
  cairo_arc(cr, r, r, r, 3.1415926, 4.7123889);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 256, 256);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x9E / 255.0, 0x60 / 255.0, 1.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x1C / 255.0, 0x3C / 255.0, 0xBE / 255.0);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // The "T".
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 60, 54, 136, 30);
  cairo_rectangle(cr, 113, 54, 30, 118);
  cairo_fill(cr);
  // The chevron under it.
  cairo_move_to(cr, 70, 170);
  cairo_line_to(cr, 128, 206);
  cairo_line_to(cr, 186, 170);
  cairo_set_line_width(cr, 18);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "tavorin-launcher-logo: %s: %s\n", argv[1], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}

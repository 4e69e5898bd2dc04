/* The display panel a Linux host passes to tavorin_engine_start. Plain C, and all a
 * host needs of the graphics layer (its surface over the panel is gpu/panel_surface.hpp).
 *
 * On the console the engine's start takes the launcher's swap-chain panel. On Linux
 * there is no such panel: the host passes a pointer to a tavorin_gpu_panel instead,
 * and the engine presents into it. Each present writes the presented image there:
 * its width, height and RGBA bytes (4 bytes per pixel, rows from the top, no gaps),
 * and adds one to presented_frames.
 *
 * The host fills magic and version, and points pixels at a buffer of pixels_capacity
 * bytes that it owns (or leaves pixels null to receive only the size and the count).
 * When the image does not fit, pixel_bytes is 0 and the pixels are left unchanged;
 * otherwise pixel_bytes is width * height * 4. The panel and its buffer must stay
 * valid until tavorin_engine_stop returns. The engine writes the panel only inside
 * tavorin_engine_frame, on the caller's thread.
 *
 *   uint8_t image[1280 * 720 * 4];
 *   tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
 *   panel.pixels = image;
 *   panel.pixels_capacity = sizeof image;
 *   tavorin_engine_start(&panel, 1280, 720, folder, settings, error, sizeof error);
 */
#ifndef TAVORIN_GPU_PANEL_H
#define TAVORIN_GPU_PANEL_H

#include <stdint.h>

#define TAVORIN_GPU_PANEL_MAGIC 0x4C4E5054u /* the bytes "TPNL" read as a little-endian word */
#define TAVORIN_GPU_PANEL_VERSION 1u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tavorin_gpu_panel {
  /* Filled by the host. */
  uint32_t magic;   /* TAVORIN_GPU_PANEL_MAGIC */
  uint32_t version; /* TAVORIN_GPU_PANEL_VERSION */
  uint8_t* pixels;  /* host-owned, or null */
  uint64_t pixels_capacity;

  /* Written by the engine at each present. */
  uint32_t width;
  uint32_t height;
  uint64_t pixel_bytes;
  uint64_t presented_frames;
} tavorin_gpu_panel;

#ifdef __cplusplus
}
#endif

#endif

/* The engine library's programming interface: six C functions, called by the
 * launcher on one thread. Every text is UTF-8; every answer is copied into a
 * caller-owned buffer (at most capacity - 1 bytes, cut back to a whole character,
 * NUL-terminated). The engine never calls back.
 *
 * The panel given to start is the display the engine presents into. A Linux host
 * passes a tavorin_gpu_panel (platform/gpu/panel.h), which receives each presented
 * image. */
#ifndef TAVORIN_ENGINE_H
#define TAVORIN_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#define TAVORIN_ENGINE_API __declspec(dllexport)
#else
#define TAVORIN_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 started, 1 failed (the text is in error_buffer). */
TAVORIN_ENGINE_API uint32_t tavorin_engine_start(void* panel, uint32_t width, uint32_t height,
                                                 const char* build_folder, const char* settings,
                                                 char* error_buffer, uint32_t error_capacity);

/* -1 no engine on this thread, 0 loading, 1 ready outside a match, 2 ready in a match.
 * axes: 4 floats or null; buttons: 17 floats or null. */
TAVORIN_ENGINE_API int32_t tavorin_engine_frame(double dt, const float* axes,
                                                const float* buttons);

/* The panel's new size in pixels, for the next frame. As at start, 0 counts as 1 and a
 * size past an 8K display (7680 x 4320, either way up) is drawn at that bound, each
 * side cut on its own; a cut is told on standard error. */
TAVORIN_ENGINE_API void tavorin_engine_resize(uint32_t width, uint32_t height);

/* Returns the answer's full length in bytes, also when it did not fit. */
TAVORIN_ENGINE_API uint32_t tavorin_engine_query(const char* key, char* answer_buffer,
                                                 uint32_t answer_capacity);

/* 0 done, 1 failed (the text is in error_buffer). */
TAVORIN_ENGINE_API uint32_t tavorin_engine_command(const char* command, char* error_buffer,
                                                   uint32_t error_capacity);

TAVORIN_ENGINE_API void tavorin_engine_stop(void);

#ifdef __cplusplus
}
#endif

#endif

#include "launcher/game/engine_host.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace tavorin::launcher {

namespace {

template <class F>
void bind_one(void* module, F& entry, const char* name) {
  entry = reinterpret_cast<F>(dlsym(module, name));
}

// The text up to the buffer's first NUL.
std::string text_of(const std::vector<char>& buffer) {
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace

void leave_ui_thread_graphics_to_engine() {
  // On X11 the window's software drawing reaches the screen through the window system's
  // own image transfer instead of a texture of an OpenGL renderer. The other window
  // systems offer SDL no such transfer, and refusing the texture there would leave no
  // window at all: they keep it.
  //
  // The connection made to ask stays open for the window: a display server with no
  // other client resets when its last one leaves and turns new ones away meanwhile,
  // so closing it here could leave the window nowhere to open.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;  // no display: opening the window says so
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

bool bind_engine(EngineEntryPoints& entry, const std::filesystem::path& library) {
  if (!entry.module) {
    entry.module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (entry.module) {
      bind_one(entry.module, entry.start, "tavorin_engine_start");
      bind_one(entry.module, entry.frame, "tavorin_engine_frame");
      bind_one(entry.module, entry.resize, "tavorin_engine_resize");
      bind_one(entry.module, entry.query, "tavorin_engine_query");
      bind_one(entry.module, entry.command, "tavorin_engine_command");
      bind_one(entry.module, entry.stop, "tavorin_engine_stop");
    }
  }
  return entry.module && entry.complete();
}

std::string query_engine(const EngineEntryPoints& entry, const std::string& key) {
  if (!entry.query) return {};
  std::vector<char> buffer(4096, 0);
  std::uint32_t length = entry.query(key.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  if (length >= buffer.size()) {
    // The engine keeps the last byte for the NUL: the whole answer needs L + 1.
    if (length == UINT32_MAX) return {};
    buffer.assign(static_cast<std::size_t>(length) + 1, 0);
    length = entry.query(key.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  }
  return std::string(buffer.data(), std::min<std::size_t>(length, buffer.size() - 1));
}

std::string send_engine_command(const EngineEntryPoints& entry, const std::string& document) {
  if (!entry.command) return "the game is not running";
  std::vector<char> buffer(1024, 0);
  if (entry.command(document.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size())) == 0) return {};
  buffer.back() = 0;
  std::string reason = text_of(buffer);
  return reason.empty() ? "the engine refused the command" : reason;
}

HostFrameInput frame_input_from(const GamepadReading& r) {
  namespace b = gamepad_buttons;
  HostFrameInput input;
  input.axes = {static_cast<float>(r.left_x), static_cast<float>(-r.left_y), static_cast<float>(r.right_x),
                static_cast<float>(-r.right_y)};
  auto flag = [&](std::uint32_t bit) { return (r.buttons & bit) ? 1.0f : 0.0f; };
  input.buttons = {flag(b::a),
                   flag(b::b),
                   flag(b::x),
                   flag(b::y),
                   flag(b::left_shoulder),
                   flag(b::right_shoulder),
                   static_cast<float>(r.left_trigger),
                   static_cast<float>(r.right_trigger),
                   flag(b::view),
                   flag(b::menu),
                   flag(b::left_thumbstick),
                   flag(b::right_thumbstick),
                   flag(b::dpad_up),
                   flag(b::dpad_down),
                   flag(b::dpad_left),
                   flag(b::dpad_right),
                   0.0f};
  return input;
}

std::uint32_t panel_pixels(double length, double scale) {
  double pixels = scale * length;
  if (!(pixels >= 1.0)) return 1;  // NaN included
  if (pixels >= 16384.0) return 16384;
  return static_cast<std::uint32_t>(pixels);
}

EnginePanel::EnginePanel() : pixels_(std::size_t(3840) * 2160 * 4) {
  panel_.magic = TAVORIN_GPU_PANEL_MAGIC;
  panel_.version = TAVORIN_GPU_PANEL_VERSION;
  panel_.pixels = pixels_.data();
  panel_.pixels_capacity = pixels_.size();
}

ui::Picture EnginePanel::picture() const {
  ui::Picture picture;
  const std::uint64_t w = panel_.width, h = panel_.height;
  if (panel_.presented_frames == 0 || w == 0 || h == 0 || panel_.pixel_bytes != w * h * 4 ||
      panel_.pixel_bytes > pixels_.size()) {
    return picture;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return picture;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // The engine's bytes are R, G, B, A; Cairo's words are 0xXXRRGGBB in native order.
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* from = pixels_.data() + y * w * 4;
    auto* to = reinterpret_cast<std::uint32_t*>(data + y * static_cast<std::uint64_t>(stride));
    for (std::uint64_t x = 0; x < w; ++x, from += 4) {
      to[x] = (std::uint32_t(from[0]) << 16) | (std::uint32_t(from[1]) << 8) | from[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  picture.width = static_cast<int>(w);
  picture.height = static_cast<int>(h);
  picture.surface = std::shared_ptr<cairo_surface_t>(surface, cairo_surface_destroy);
  return picture;
}

}  // namespace tavorin::launcher

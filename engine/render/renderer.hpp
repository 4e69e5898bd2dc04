#pragma once
// The engine's main object: graphics state, camera, lobby and match links, the
// world streamer and the statistics the "stats" query reports.
//
// create_gpu makes all of the graphics state at engine start: the device and the
// presentation surface, the terrain, the frame uniform's group 0, the render targets,
// the post chain's targets and the scene's lobby sets, material defaults and
// instance slots.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "characters/characters.hpp"
#include "characters/pose_table.hpp"
#include "common/camera.hpp"
#include "common/cell.hpp"
#include "common/input.hpp"
#include "common/owned.hpp"
#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "gpu/panel.h"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"
#include "render/frame_resources.hpp"
#include "render/instances.hpp"
#include "render/post.hpp"
#include "render/scene.hpp"
#include "render/terrain.hpp"
#include "stream/stream.hpp"
#include "world/terrain.hpp"

// The running matches are the match and online subsystems' records; the renderer only
// holds them, so rendering depends on neither subsystem's code.
namespace tavorin::match {
struct SoloMatch;
}
namespace tavorin::online {
struct OnlineMatch;
struct OnlineSession;
}  // namespace tavorin::online

namespace tavorin::render {

// The engine's whole state is this one record, by design: the engine is one renderer
// that the exported functions start, drive frame by frame and stop, and the lobby, both
// kinds of match, the session and the streamer all hang off it. So the graphics state
// and every link the frame reads sit here side by side rather than in owners of their
// own; the subsystems' own records stay in their subsystems.
struct Renderer {
  // The drawable size: the surface's, which every target of the frame follows.
  uint32_t width() const { return surface_config.width; }
  uint32_t height() const { return surface_config.height; }

  // Graphics device and presentation.
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  gpu::Surface surface;
  gpu::SurfaceConfiguration surface_config{.width = 1, .height = 1};
  std::string backend_name;   // short name of the graphics back end in use
  std::string adapter_label;  // "{name} ({device type})"
  std::string gpu_warning;    // why the chosen graphics back end was not the one asked for
  std::string not_drawing;    // why nothing is drawn (empty: the back end draws, or none was asked for)
  uint32_t sample_count = 1;  // of the main pass: 1, or 4 with an antialiasing target

  // Terrain.
  world::HeightMap height_map;
  float sea_level = 0;  // the height map's base level; the storm wall stands below it
  uint64_t terrain_bytes = 0;  // estimate_gpu_bytes, as "stats" reports it
  TerrainResources terrain;

  // The frame uniform and group 0.
  FrameResources frame;

  // Render targets of the main pass.
  gpu::TextureView depth_view;
  std::optional<gpu::TextureView> antialias_view;  // only at sample count 4

  SceneResources scene;
  PostChain post;

  // Camera and lobby.
  ViewCamera camera;
  float base_fov = 70;
  std::optional<ViewCamera> lobby_camera_override;
  bool lobby_shown = false;  // the lobby is up: its scene, camera and streaming
  float lobby_clock = 0;     // seconds since the lobby came up
  uint32_t lobby_helpers = 1;  // lobby characters shown on the pads (the frame uniform's eye.w)
  int32_t selected_pad = -1;   // the highlighted lobby pad, -1 for none
  bool lobby_variant = false;  // the frame's copy of backdrop_only
  // The horizontal part of the screen, as fractions, that the lobby camera frames.
  std::array<float, 2> lobby_view_range{0, 1};
  std::vector<protocol::Actor> lobby_others;  // extra characters for the pads
  characters::LobbyEmote lobby_emote;
  bool preview_mode = false;
  // Where the locker preview draws, as fractions of the drawable: x, y, width, height.
  std::array<float, 4> preview_viewport{0, 0, 1, 1};
  bool backdrop_only = false;
  characters::Loadout loadout;

  // Settings and statistics.
  float look_sensitivity = 1.0f;
  bool invert_y = false;
  bool paused = false;
  bool render_visible = true;
  bool sun_shadows = true;
  uint8_t landscape_layer_mask = 0;  // bit i: terrain layer i has its own texture
  uint32_t failed_acquisitions = 0;  // surface images refused in a row
  std::optional<double> first_frame_ms;
  std::optional<double> step_ms;    // the last frame step
  std::optional<double> submit_ms;  // the last frame's recording and submission
  std::optional<float> fps;         // smoothed; none before a frame with a step was measured
  uint64_t frames = 0;
  uint64_t presented_frames = 0;
  uint64_t triangles = 0;  // of the world list's last rebuild

  // The frame uniform's storm values (centre x, y, radius, on); the per-frame draw
  // lists are the scene's instance slots.
  std::array<float, 4> storm{0, 0, 0, 0};

  // Matches. The renderer's own match view follows a match server while a session
  // runs without an online match.
  Owned<match::SoloMatch> solo;
  Owned<online::OnlineMatch> online;
  Owned<online::OnlineSession> session;
  protocol::MatchView match_view;
  double last_camera_report = 0;  // engine clock seconds

  // Streaming.
  std::optional<Shared<stream::WorldStreamer>> streamer;
  // When the frame step last drove the streamer and rebuilt the world lists (engine
  // clock ms), and the camera and aspect ratio of that rebuild.
  std::optional<double> drive_ms;
  std::optional<double> lists_ms;
  struct StreamedView {
    ViewCamera camera;
    float aspect = 1;
  };
  std::optional<StreamedView> streamed_view;
};

// Builds the renderer and the input record from the display panel and the height
// map's bytes, on the graphics back end that `gpu_setting` names ("auto",
// "headless", "dawn", ...; empty leaves it to the environment). Width and height 0
// count as 1, and a size beyond the device's largest texture counts as that. Every
// failure of the graphics layer ends it with the layer's text; nothing made before it
// is kept.
Result<std::pair<Shared<Renderer>, Shared<InputState>>> create_gpu(
    void* panel, uint32_t width, uint32_t height, std::span<const uint8_t> height_map_bytes,
    std::string_view gpu_setting = {});

// The same on a given instance (tests give adapters of their own), with no warning.
Result<std::pair<Shared<Renderer>, Shared<InputState>>> create_gpu_on(
    const gpu::Instance& instance, void* panel, uint32_t width, uint32_t height,
    std::span<const uint8_t> height_map_bytes);

// What the scene's set-up is given on a started renderer's device: its queue, frame
// layouts, scene colour and depth formats, sample count, the adapter's anisotropy and
// the post chain's scene distance.
SceneSetup scene_setup(const Renderer& r);

// Frees a renderer once its last reference goes.
void drop_renderer(Shared<Renderer>& renderer);

// Renderer settings applied by engine start.
void set_look_sensitivity(Renderer& renderer, float sensitivity);
void set_invert_y(Renderer& renderer, bool on);

}  // namespace tavorin::render

#include "core/start.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

#include "archive/remote.hpp"
#include "characters/cosmetics_check.hpp"
#include "characters/custom_cosmetics.hpp"
#include "base/file.hpp"
#include "common/json.hpp"
#include "base/text.hpp"
#include "core/facade.hpp"
#include "match/bot_policy.hpp"
#include "player/weapons.hpp"
#include "render/map_look.hpp"
#include "render/targets.hpp"
#include "stream/request_paths.hpp"

namespace tavorin::core {

namespace {

// A real height map is a few tens of MiB; anything far larger is not one, and is
// refused before it is read into memory.
constexpr uint64_t height_map_max_bytes = 512ull << 20;

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The build's own height map, else the one beside the program. When the build has
// something under the file's name that cannot be read (too large, a folder, a FIFO or a
// device, which are never waited on, or a link that leads nowhere or round to itself),
// that failure is the one reported, and the file is not called missing.
Result<std::vector<uint8_t>> read_height_map_file(const std::string& build_folder) {
  const std::filesystem::path path = std::filesystem::path(build_folder) / height_map_file_name;
  auto bytes = read_whole_file(path.string(), height_map_max_bytes);
  if (bytes) return bytes;
  std::string failure = bytes.error();
  // The name itself, not where it leads: a link is there even when following it fails.
  std::error_code error;
  const bool present = std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
  if (auto folder = executable_folder()) {
    auto beside = read_whole_file((*folder / height_map_file_name).string(), height_map_max_bytes);
    if (beside) return beside;
    if (!present) failure = beside.error();
  }
  const std::string where = " the build " + debug_quoted(build_folder) + " (" + failure + "); download the build again";
  if (present) return fail(std::string(height_map_file_name) + " cannot be read in" + where);
  return fail(std::string(height_map_file_name) + " is missing from" + where);
}

void warn(const std::string& text) { std::fprintf(stderr, "tavorin engine: %s\n", text.c_str()); }

// The size the engine keeps for a panel, bounded to what a display shows. A size cut
// to the bound is told on standard error, once for each change of the kept size.
std::pair<uint32_t, uint32_t> kept_panel_size(uint32_t width, uint32_t height,
                                              std::pair<uint32_t, uint32_t> kept_before) {
  const auto kept = render::display_size(width, height);
  const std::pair<uint32_t, uint32_t> asked{std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1)};
  if (kept != asked && kept != kept_before) {
    warn("a panel of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is larger than a display shows (" + std::to_string(render::display_long_side_max) + " x " +
         std::to_string(render::display_short_side_max) + " either way up); drawing " +
         std::to_string(kept.first) + " x " + std::to_string(kept.second));
  }
  return kept;
}

// Mounting installs the build's custom cosmetics in this thread's store at once. A start
// that fails afterwards must leave the running engine's catalogue as it was, so the
// previous catalogue goes back unless the start completes.
class CosmeticsRollback {
 public:
  CosmeticsRollback() : previous_(characters::custom_cosmetics()) {}
  CosmeticsRollback(const CosmeticsRollback&) = delete;
  CosmeticsRollback& operator=(const CosmeticsRollback&) = delete;
  ~CosmeticsRollback() {
    if (!kept_) characters::install_custom_cosmetics(std::move(previous_));
  }
  void keep() { kept_ = true; }

 private:
  characters::Catalog previous_;
  bool kept_ = false;
};

float finite_number_or(const json::Value& document, const char* key, double fallback) {
  double value = fallback;
  if (const json::Value* field = document.find(key)) value = field->get_double().value_or(fallback);
  if (!std::isfinite(value)) value = fallback;
  return static_cast<float>(value);
}

}  // namespace

EngineSettings read_settings(const std::string& text) {
  EngineSettings settings;
  // A number past the double range spoils only its own key, which then takes its fallback.
  auto parsed = json::parse(text, json::Limits{.overflow_as_infinity = true});
  const json::Value document = parsed ? std::move(*parsed) : json::Value(json::Object{});
  // find() answers none for anything but an object, so every key keeps its default.
  if (const json::Value* name = document.find("name"); name && name->is_string()) {
    settings.name = name->as_string();
  }
  settings.name = clean_player_name(settings.name);
  settings.sensitivity = finite_number_or(document, "sensitivity", 1.0);
  if (const json::Value* invert = document.find("invert_y")) {
    settings.invert_y = invert->get_bool().value_or(false);
  }
  settings.view_distance = finite_number_or(document, "view_distance", 60000.0);
  if (const json::Value* gpu = document.find("gpu"); gpu && gpu->is_string()) settings.gpu = gpu->as_string();
  return settings;
}

std::string clean_player_name(const std::string& name) {
  std::string cleaned;
  size_t kept = 0;
  bool only_whitespace = true;
  for (size_t pos = 0; pos < name.size() && kept < 24;) {
    char32_t c = next_code_point(name, pos);
    if (is_control_or_format(c)) continue;
    append_utf8(cleaned, c);
    ++kept;
    if (!is_unicode_whitespace(c)) only_whitespace = false;
  }
  if (cleaned.empty() || only_whitespace) return "Player";
  return cleaned;
}

float streaming_radius(float view_distance) {
  // NaN cannot arrive here (the settings reader replaces it), so clamp is defined.
  return std::clamp(view_distance, 10000.0f, 80000.0f);
}

Result<Engine> engine_start(void* panel, uint32_t width, uint32_t height,
                            const std::string& build_folder, const std::string& settings_text) {
  EngineSettings settings = read_settings(settings_text);
  CosmeticsRollback cosmetics;

  // The weapon catalogue and the bot policy are part of the engine; one it cannot read
  // stops the start here rather than in the middle of a match.
  if (const auto& weapons = player::load_weapon_table(); !weapons) return fail(weapons.error());
  if (const auto& policy = match::load_bot_policy(); !policy) return fail(policy.error());

  auto height_map = read_height_map_file(build_folder);
  if (!height_map) return fail(height_map.error());

  // The build's custom cosmetics are read and checked against the mounted archives
  // before any reader starts.
  auto loader = archive::mount_build_paks(build_folder, build_version, stream::reader_services(),
                                          [&](const archive::MountTable& mounts) {
                                            return characters::load_custom_cosmetics(build_folder, build_version,
                                                                                     mounts);
                                          });
  if (!loader) return fail(loader.error());
  for (const auto& warning : loader->borrow()->mount_warnings) warn(warning);

  const auto [panel_width, panel_height] = kept_panel_size(width, height, {0, 0});
  auto gpu = render::create_gpu(panel, panel_width, panel_height, *height_map, settings.gpu);
  if (!gpu) return fail(gpu.error());
  if (std::string warning = gpu->first.borrow()->gpu_warning; !warning.empty()) warn(warning);
  height_map->clear();
  height_map->shrink_to_fit();
  auto& [renderer, input] = *gpu;

  if (auto world = set_up_world(renderer, *loader, 1024, streaming_radius(settings.view_distance));
      !world) {
    return fail(world.error());
  }

  for (const auto& warning : render::build_map_look(renderer, *loader)) warn(warning);

  {
    auto r = renderer.borrow_mut();
    render::set_look_sensitivity(*r, settings.sensitivity);
    render::set_invert_y(*r, settings.invert_y);
  }
  apply_input_settings(*input.borrow_mut(), settings.sensitivity, settings.invert_y, 0.15f);
  set_lobby_visible(renderer, true);

  Engine engine;
  engine.name = settings.name;
  engine.renderer = renderer;
  engine.input = input;
  engine.loader = *loader;
  engine.width = panel_width;
  engine.height = panel_height;
  cosmetics.keep();
  return engine;
}

void resize_engine(uint32_t width, uint32_t height) {
  auto slot = engine_slot().borrow_mut();
  if (!*slot) return;
  Engine& engine = **slot;
  std::tie(engine.width, engine.height) = kept_panel_size(width, height, {engine.width, engine.height});
}

}  // namespace tavorin::core

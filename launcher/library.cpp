#include "launcher/library.hpp"

#include "launcher/app.hpp"

namespace tavorin::launcher {

using namespace ui;

std::string normalise_friend_code(std::string_view text) {
  std::string code;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      code += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      code += c;
    }
  }
  return code;
}

bool is_build_folder_name(std::string_view build_id) {
  if (build_id.empty() || build_id == "." || build_id == "..") return false;
  return build_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Status delete_build_folder(const std::filesystem::path& builds_folder, const std::string& build_id) {
  if (!is_build_folder_name(build_id)) return fail("not a build folder name: " + build_id);
  std::error_code error;
  std::filesystem::create_directories(builds_folder, error);
  if (error) return fail(error.message());
  const std::filesystem::path target = builds_folder / build_id;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) return fail("no folder " + build_id);
  std::filesystem::remove_all(target, error);
  if (error) return fail(error.message());
  return {};
}

namespace {

const std::string installed_key_prefix = "installed:";

}  // namespace

bool App::is_installed(const std::string& build_id) const {
  for (const Build& b : state.builds) {
    if (b.id != build_id) continue;
    // The console clients built in need no download: they are always in the library.
    if (needs_no_download(b)) return true;
    break;
  }
  return platform_.settings.boolean(installed_key_prefix + build_id).value_or(false);
}

int App::count_installed() const {
  int count = 0;
  for (const Build& b : state.builds) count += is_installed(b.id) ? 1 : 0;
  return count;
}

Status App::set_installed(const std::string& build_id, bool installed) {
  // A save that fails still holds the record in memory, so the library is right for
  // this run; the caller tells the player that the next start will not know it.
  if (installed) return platform_.settings.set(installed_key_prefix + build_id, true);
  return platform_.settings.remove(installed_key_prefix + build_id);
}

bool App::installed_record_saved(const std::string& build_id) const {
  return platform_.settings.saved_as_held(installed_key_prefix + build_id);
}

std::filesystem::path App::builds_folder() const { return platform_.local_folder / "builds"; }

bool App::build_folder_gone(const std::string& build_id) const {
  if (!is_build_folder_name(build_id)) return false;
  std::error_code error;
  const auto type = std::filesystem::status(builds_folder() / build_id, error).type();
  return type == std::filesystem::file_type::not_found ||
         (type != std::filesystem::file_type::none && type != std::filesystem::file_type::directory);
}

void App::forget_gone_builds() {
  if (platform_.local_folder.empty()) return;
  std::vector<std::string> gone;
  for (const auto& [key, value] : platform_.settings.values()) {
    if (!key.starts_with(installed_key_prefix) || value != services::SettingValue(true)) continue;
    std::string id = key.substr(installed_key_prefix.size());
    if (build_folder_gone(id)) gone.push_back(std::move(id));
  }
  // A record the settings file does not take away is forgotten for this run, and the
  // next start finds the folder gone again.
  for (const std::string& id : gone) (void)set_installed(id, false);
}

}  // namespace tavorin::launcher

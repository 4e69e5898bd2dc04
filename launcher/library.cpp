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

Status delete_build_folder(const std::filesystem::path& builds_folder, const std::string& build_id) {
  if (build_id.empty() || build_id == "." || build_id == ".." ||
      build_id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return fail("not a build folder name: " + build_id);
  }
  std::error_code error;
  std::filesystem::create_directories(builds_folder, error);
  if (error) return fail(error.message());
  const std::filesystem::path target = builds_folder / build_id;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) return fail("no folder " + build_id);
  std::filesystem::remove_all(target, error);
  if (error) return fail(error.message());
  return {};
}

bool App::is_installed(const std::string& build_id) const {
  for (const Build& b : state.builds) {
    if (b.id != build_id) continue;
    // The console clients built in need no download: they are always in the library.
    if (b.built_in && b.download_base.empty() && b.mirrors.empty()) return true;
    break;
  }
  return platform_.settings.boolean("installed:" + build_id).value_or(false);
}

int App::count_installed() const {
  int count = 0;
  for (const Build& b : state.builds) count += is_installed(b.id) ? 1 : 0;
  return count;
}

Status App::set_installed(const std::string& build_id, bool installed) {
  // A save that fails still holds the record in memory, so the library is right for
  // this run; the caller tells the player that the next start will not know it.
  if (installed) return platform_.settings.set("installed:" + build_id, true);
  return platform_.settings.remove("installed:" + build_id);
}

bool App::installed_record_saved(const std::string& build_id) const {
  return platform_.settings.saved_as_held("installed:" + build_id);
}

std::filesystem::path App::builds_folder() const { return platform_.local_folder / "builds"; }

}  // namespace tavorin::launcher

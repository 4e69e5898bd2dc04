#include "archive/mount.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "base/file.hpp"
#include "base/text.hpp"

namespace tavorin::archive {

namespace {

namespace fs = std::filesystem;

// Whether the file name's extension (after its last '.', none when that '.' starts
// the name) is "pak" in any case.
bool has_pak_extension(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return lowercase_ascii(std::string_view(file_name).substr(dot + 1)) == "pak";
}

Result<std::vector<std::string>> list_pak_paths(const std::string& build_folder) {
  std::error_code error;
  fs::directory_iterator it(build_folder, error);
  if (error) return fail(debug_quoted(build_folder) + ": " + system_error_text(error.value()));
  std::vector<std::string> paths;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;  // a listing that fails part way keeps what it found
    if (has_pak_extension(it->path().filename().string())) paths.push_back(it->path().string());
  }
  // Byte order of the paths, which within one folder is the byte order of the names.
  std::sort(paths.begin(), paths.end());
  return paths;
}

uint64_t learned_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Reads one archive's footer and index and mounts its entries. The file is open only
// for the length of the call.
Result<uint32_t> mount_one(MountTable& mounts, const std::string& path, uint64_t size) {
  auto archive = open_pak_archive(path, size);
  if (!archive) return fail(archive.error());
  return map_mount_path(mounts, archive->version, std::move(archive->index.entries));
}

}  // namespace

std::optional<PakAssetPath> pak_asset_path(std::string_view entry_name) {
  // The build keeps its own content below its project folder, and the engine's
  // below "engine/content/"; the archive's mount point plays no part.
  constexpr std::string_view game_content = pak_game_content_root;
  constexpr std::string_view engine_content = pak_engine_content_root;
  if (entry_name.empty()) return std::nullopt;
  std::string name = lowercase_ascii(entry_name);
  std::string_view root;
  std::string_view rest;
  if (name.size() > 20 && name.starts_with(game_content)) {
    root = "/game";
    rest = std::string_view(name).substr(game_content.size());
  } else if (name.size() >= 15 && name.starts_with(engine_content)) {
    root = "/engine";
    rest = std::string_view(name).substr(engine_content.size());
  } else {
    return std::nullopt;
  }
  size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  PakAssetPath result;
  result.path.reserve(root.size() + 1 + dot);
  result.path.append(root).append("/").append(rest.substr(0, dot));
  result.extension = std::string(rest.substr(dot + 1));
  return result;
}

uint32_t map_mount_path(MountTable& mounts, uint32_t version, std::vector<PakEntry> entries) {
  const auto pak = static_cast<uint32_t>(mounts.paks.size());
  for (size_t j = 0; j < entries.size(); ++j) {
    auto mapped = pak_asset_path(entries[j].name);
    if (!mapped) continue;
    MountLocation location{pak, static_cast<uint32_t>(j)};
    auto& extensions = mounts.paths[std::move(mapped->path)];
    auto same = std::find_if(extensions.begin(), extensions.end(),
                             [&](const auto& file) { return file.first == mapped->extension; });
    if (same != extensions.end()) {
      same->second = location;  // the later entry wins
    } else {
      extensions.emplace_back(std::move(mapped->extension), location);
    }
  }
  mounts.paks.push_back(MountedPak{version, std::move(entries)});
  return pak;
}

std::optional<FoundPakFile> find_pak_file(const MountTable& mounts, std::string_view path,
                                          std::string_view extension) {
  auto files = mounts.paths.find(lowercase_ascii(path));
  if (files == mounts.paths.end()) return std::nullopt;
  for (const auto& [file_extension, location] : files->second) {
    if (file_extension != extension) continue;
    const MountedPak& pak = mounts.paks[location.pak];
    return FoundPakFile{location.pak, pak.version, &pak.entries[location.entry]};
  }
  return std::nullopt;
}

Result<MountedPaks> mount_pak_set(const std::string& build_folder) {
  auto listed = list_pak_paths(build_folder);
  if (!listed) return fail(listed.error());
  if (listed->empty()) return fail(debug_quoted(build_folder) + " holds no .pak files; download the build again");

  auto paks = std::make_shared<PakSet>();
  paks->pak_paths = std::move(*listed);
  for (const auto& path : paks->pak_paths) paks->pak_sizes.push_back(learned_size(path));

  std::vector<std::string> failures;
  for (size_t i = 0; i < paks->pak_paths.size(); ++i) {
    auto mounted = mount_one(paks->mounts, paks->pak_paths[i], paks->pak_sizes[i]);
    if (mounted) {
      paks->readable_paks.push_back(i);
    } else {
      failures.push_back(std::move(mounted.error()));
    }
  }
  if (paks->readable_paks.empty()) {
    // The folder may hold any number of archives: the text names the first few and
    // counts the rest, so it stays a few lines long.
    std::string joined;
    for (size_t i = 0; i < failures.size() && i < failed_paks_named; ++i) {
      if (!joined.empty()) joined += "; ";
      joined += failures[i];
    }
    if (failures.size() > failed_paks_named) {
      joined += "; and " + std::to_string(failures.size() - failed_paks_named) + " more";
    }
    return fail("none of the build's paks could be read: " + joined);
  }
  return MountedPaks{std::move(paks), std::move(failures)};
}

}  // namespace tavorin::archive

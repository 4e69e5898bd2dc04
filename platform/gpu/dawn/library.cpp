#include "gpu/dawn/library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace tavorin::gpu::dawn {

namespace {

// The folder of the library this code is linked into (the engine's), if it is one.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || !info.dli_fname) return {};
  std::string file = info.dli_fname;
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

Result<std::shared_ptr<const c::Procs>> open(const std::string& file) {
  // Local binding: the library carries its own copies of common symbols, which must
  // not answer for the engine's.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The file may be named from outside (TAVORIN_DAWN_LIBRARY) and its failure goes to
  // the host's log, so it is quoted; the loader's text begins with the raw name again.
  if (!library) {
    const char* error = dlerror();
    std::string_view why = error ? error : "it cannot be loaded";
    if (why.starts_with(file + ": ")) why.remove_prefix(file.size() + 2);
    return fail(debug_quoted(file) + ": " + std::string(why));
  }
  auto procs = std::make_shared<c::Procs>();
  std::vector<std::string> missing;
#define TAVORIN_WGPU_RESOLVE(name, result, parameters)                     \
  procs->name = reinterpret_cast<decltype(procs->name)>(dlsym(library, #name)); \
  if (!procs->name) missing.push_back(#name);
  TAVORIN_WGPU_FUNCTIONS(TAVORIN_WGPU_RESOLVE)
#undef TAVORIN_WGPU_RESOLVE
  if (!missing.empty()) {
    dlclose(library);
    std::string list;
    for (size_t i = 0; i < missing.size() && i < 3; ++i) list += (i ? ", " : "") + missing[i];
    if (missing.size() > 3) list += " and " + std::to_string(missing.size() - 3) + " more";
    return fail(debug_quoted(file) + " is not the WebGPU library this engine reads (it lacks " + list + ")");
  }
  // Never closed: the library may keep threads and callbacks for the process's life.
  return std::shared_ptr<const c::Procs>(std::move(procs));
}

}  // namespace

Result<std::shared_ptr<const c::Procs>> load_library(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, Result<std::shared_ptr<const c::Procs>>> loaded;
  std::lock_guard lock(guard);
  auto known = loaded.find(path);
  if (known != loaded.end()) return known->second;

  Result<std::shared_ptr<const c::Procs>> answer = fail("");
  if (!path.empty()) {
    answer = open(path);
  } else {
    std::vector<std::string> places;
    if (const char* named = std::getenv("TAVORIN_DAWN_LIBRARY"); named && *named) places.push_back(named);
    if (std::string folder = own_folder(); !folder.empty()) places.push_back(folder + library_file_name);
#ifdef TAVORIN_DAWN_INSTALLED_PATH
    places.push_back(TAVORIN_DAWN_INSTALLED_PATH);
#endif
    places.push_back(library_file_name);
    std::string tried;
    for (const std::string& place : places) {
      answer = open(place);
      if (answer) break;
      // A library that is there but wrong is reported as it is; a missing one sends
      // the search on.
      if (answer.error().find("is not the WebGPU library") != std::string::npos) break;
      tried += (tried.empty() ? "" : ", ") + debug_quoted(place);
    }
    if (!answer && answer.error().find("is not the WebGPU library") == std::string::npos) {
      answer = fail(std::string("the WebGPU library ") + library_file_name + " is not installed (looked for " + tried +
                    ")");
    }
  }
  loaded.emplace(path, answer);
  return answer;
}

}  // namespace tavorin::gpu::dawn

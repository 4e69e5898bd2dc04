// Any bytes read as the packaged catalogue and as the compatibility list: the readers
// never fail on them, and every record they give has an id of its own that names one
// plain folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "launcher/builds.hpp"
#include "launcher/compat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::launcher;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> taken = {"1.8.1", "roblox-xbox-2016", "roblox-xbox-360"};
  CatalogueRead read = read_catalogue(text, taken);
  std::set<std::string> ids(taken.begin(), taken.end());
  for (const Build& b : read.records) {
    if (!ids.insert(b.id).second) std::abort();
    if (b.id.find_first_of("/\\") != std::string::npos || b.id == "." || b.id == "..") std::abort();
    if (b.version_name.empty() || b.mirrors.empty() || b.built_in) std::abort();
  }
  if (read.failure && !read.records.empty()) std::abort();
  if (auto versions = read_compat(text)) {
    for (const Build& b : read.records) (void)version_listed(b.version_name, *versions);
  }
  if (clean_name(text).size() > 100) std::abort();
  return 0;
}

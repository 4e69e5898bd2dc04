// The App's side of the build records: loading the packaged catalogue and the
// download site's compatibility list, each ending in its own redraw.

#include "launcher/app.hpp"
#include "launcher/compat.hpp"

namespace tavorin::launcher {

namespace {
constexpr const char* catalogue_address = "ms-appx:///xbox-builds.json";
constexpr std::uint64_t catalogue_max_bytes = 4u << 20;
}  // namespace

services::Task<void> App::load_catalogue() {
  auto bytes = platform_.window.package().read(catalogue_address, catalogue_max_bytes);
  if (!bytes) {
    set_status("The Xbox build list could not be read: " + bytes.error());
  } else {
    std::vector<std::string> taken;
    for (const Build& b : state.builds) taken.push_back(b.id);
    CatalogueRead read = read_catalogue(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), taken);
    if (read.failure) {
      set_status("The Xbox build list could not be read: " + *read.failure);
    } else {
      for (Build& b : read.records) state.builds.push_back(std::move(b));
      set_status("Catalogue loaded: " + count_text(static_cast<std::int64_t>(state.builds.size()), "build"));
    }
  }
  if (page_index == 1) browse_page->render_browse();
  if (page_index == 0) library_page->render_library();
  co_return;
}

void App::load_compat() {
  if (!platform_.get_url) return;
  std::string site = config_.download_site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  platform_.get_url(site + "/downloads/compat.json", tasks_.guard([this](int status, std::string body) {
    // Any other answer, or none, leaves the list as it is and says nothing.
    if (status != 200) return;
    auto versions = read_compat(body);
    if (!versions) return;
    state.compat_versions = std::move(*versions);
    browse_page->render_browse();
  }));
}

std::optional<Build> App::find_build(const std::string& id) const {
  for (const Build& b : state.builds) {
    if (b.id == id) return b;
  }
  return std::nullopt;
}

bool App::is_compatible(const Build& build) const {
  return build.built_in || version_listed(build.version_name, state.compat_versions);
}

}  // namespace tavorin::launcher

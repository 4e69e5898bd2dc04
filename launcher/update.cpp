// The self-update: the check at start-up and the install from the sidebar.

#include "launcher/update.hpp"

#include <limits>

#include "base/text.hpp"
#include "launcher/app.hpp"
#include "launcher/download.hpp"
#include "launcher/sentences.hpp"
#include "services/account/api.hpp"

namespace tavorin::launcher {

// Reads the site's latest.json into an offer, keeps it in the App's update fields, and acts on it
// when the player asks. The install reads only those fields, so until a check has stored an offer
// it returns at once. Where the platform has an add_package hook, the address and its dependencies
// go there. Otherwise the package is downloaded, compared with the stored size and hash, and left
// on disk for installing by hand. Results reach the player through the status line.
bool version_is_newer(std::string_view text, const PackageVersion& running) {
  std::size_t at = 0;
  std::array<std::uint64_t, 4> numbers{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
      // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
      // 4294967295 passes, 4294967296 is refused.
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      ++at;
    }
    // No digit was read, as in "1..2.3" or an empty text.
    if (at == start) return false;
    numbers[i] = value;
  }
  for (int i = 0; i < 4; ++i) {
    if (numbers[i] != running[i]) return numbers[i] > running[i];
  }
  return false;
}

std::string update_folder_prefix(const std::string& download_site) {
  std::string site = download_site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  // The closing slash matters to the prefix checks: without it, a sibling such as
  // "/downloads/xbox2/" would match too.
  return site + "/downloads/xbox/";
}

Result<std::optional<UpdateOffer>> read_update_document(int status, std::string_view body, const std::string& prefix,
                                                        const PackageVersion& running) {
  // An empty offer is silent, while a failure's text is shown to the player, so an unreachable
  // document causes no message.
  if (status != 200) return std::nullopt;
  auto doc = services::as_object(services::Json::parse(body, nullptr, false));
  UpdateOffer offer;
  offer.url = services::json_string(doc, "url");
  if (offer.url.size() < prefix.size() || offer.url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (!version_is_newer(services::json_string(doc, "version"), running)) return std::nullopt;
  // A package that cannot be checked is never fetched, kept or installed.
  if (auto hash = services::json_value(doc, "sha256"); hash.is_string()) offer.sha256 = lowercase_ascii(hash.get<std::string>());
  // A negative, fractional or quoted size leaves 0, which is refused below.
  if (auto size = services::json_value(doc, "size"); size.is_number_unsigned()) offer.size = size.get<std::uint64_t>();
  const bool hex = offer.sha256.size() == 64 && offer.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
  // Reached only for a newer version in the right folder, so an old document without a hash stays
  // silent.
  if (!hex || offer.size == 0) return fail(unchecked_update_text);
  auto deps = services::json_value(doc, "dependencies");
  if (deps.is_array()) {
    for (const auto& d : deps) {
      if (d.is_string() && d.get<std::string>().compare(0, prefix.size(), prefix) == 0) {
        offer.dependencies.push_back(d.get<std::string>());
      }
    }
  }
  return offer;
}

void App::check_for_update() {
  if (!platform_.get_url) return;
  const std::string prefix = update_folder_prefix(config_.download_site);
  const PackageVersion running = package_version();
  platform_.get_url(prefix + "latest.json", tasks_.guard([this, prefix, running](int status, std::string body) {
    auto offer = read_update_document(status, body, prefix, running);
    // Two layers: a failure carries a text to show, while a success may still hold no offer.
    if (!offer) {
      set_status(offer.error());
      return;
    }
    if (!*offer) return;
    update_url = (*offer)->url;
    update_dependencies = (*offer)->dependencies;
    update_sha256 = (*offer)->sha256;
    update_size = (*offer)->size;
    if (update_button) update_button->visibility = ui::Visibility::visible;
    set_status("A new Tavorin for Xbox is ready. Select Update Tavorin in the sidebar.");
  }));
}

PackageVersion App::package_version() const {
  return {static_cast<std::uint16_t>(platform_.version_major), static_cast<std::uint16_t>(platform_.version_minor),
          static_cast<std::uint16_t>(platform_.version_build), static_cast<std::uint16_t>(platform_.version_revision)};
}

void App::install_update() {
  if (update_url.empty()) return;
  // Stops a second install from starting during this one; finish and refuse enable it again.
  if (update_button) update_button->is_enabled = false;
  set_status("Updating Tavorin. It closes when the update is installed; open it again from My games & apps.");
  // The address is copied, so the message names the package this install began with even if
  // update_url changes meanwhile.
  auto finish = [this, url = update_url](std::string failure) {
    // A failure without a text still reports itself, and the button works again.
    if (failure.empty()) failure = "the package manager gave no reason";
    if (update_button) update_button->is_enabled = true;
    set_status("This Xbox did not install the update itself " + in_brackets(failure) + ". Install " + url +
               " in the Xbox Device Portal.");
    invalidate();
  };
  // A package that failed its check is never offered for installing by hand.
  auto refuse = [this] {
    if (update_button) update_button->is_enabled = true;
    set_status(refused_package_text);
    invalidate();
  };
  if (!platform_.add_package) {
    fetch_update_package(finish, refuse);
    return;
  }
  platform_.add_package(update_url, update_dependencies, [finish](std::optional<std::string> failure) {
    if (failure) finish(*failure);
    // On success the system closes the launcher to install the package.
  });
}

void App::fetch_update_package(std::function<void(std::string)> finish, std::function<void()> refuse) {
  const std::filesystem::path folder = platform_.local_folder / "updates";
  const std::filesystem::path file = folder / mirror_file_name(update_url);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Always fetched whole: a package left by an earlier try may be another version.
  if (!error) std::filesystem::remove(file, error);
  // Removing a file that does not exist sets no error, so a first download passes.
  if (error) {
    finish(error.message());
    return;
  }
  // Kept in a member because the transfer outlives this call.
  update_downloader = std::make_unique<services::BackgroundDownloader>(
      folder / "transfers",
      [&loop = platform_.loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); },
      platform_.downloader_options);
  update_transfer = update_downloader->create_download(update_url, file);
  update_transfer->start({}, tasks_.guard([this, file, finish, refuse](services::DownloadOutcome outcome) {
    update_transfer = nullptr;
    if (outcome.status != services::DownloadStatus::completed) {
      finish("the package could not be downloaded: " + outcome.error);
      return;
    }
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(file, size_error);
    auto hash = services::file_sha256(file);
    // An unreadable size or a failed hash counts as a mismatch; the hash is compared only once it
    // is known to exist.
    if (size_error || size != update_size || !hash || *hash != update_sha256) {
      std::filesystem::remove(file, size_error);
      refuse();
      return;
    }
    // A good download also ends in finish, since nothing was installed: the player gets the reason
    // and the saved path.
    finish(std::string(manual_install_reason) + "; it checked the package and saved it as " + file.string());
  }));
}

}  // namespace tavorin::launcher

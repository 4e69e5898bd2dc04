#pragma once
// The launcher's self-update: "downloads/xbox/latest.json" on the download site names
// a newer package of the launcher ({"url", "version": "a.b.c.d", "dependencies"}).

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::launcher {

// Major, minor, build, revision.
using PackageVersion = std::array<std::uint16_t, 4>;

// True when `text` starts with four dot-separated decimal numbers (each at most 32
// bits; a sign or anything else in their place refuses the text) that are higher
// than `running`, compared from the first number on. Text after the fourth number is
// ignored.
bool version_is_newer(std::string_view text, const PackageVersion& running);

// "https://host[:port]/downloads/xbox/" of a site address.
std::string update_folder_prefix(const std::string& download_site);

// What the update document offers, when it offers anything.
struct UpdateOffer {
  std::string url;
  std::vector<std::string> dependencies;
  // The package's SHA-256 in lower-case hex and its size, when the document gives them.
  std::string sha256;
  std::uint64_t size = 0;
};
// Nothing unless the answer is 200, its "url" lies in the update folder (exact,
// case-sensitive) and its version is newer. Dependencies outside the folder, or not
// texts, are skipped; a "dependencies" that is no array is ignored. A "sha256" that is
// no SHA-256 in hex refuses the document.
std::optional<UpdateOffer> read_update_document(int status, std::string_view body, const std::string& prefix,
                                                const PackageVersion& running);

// The stand-in for the system's package manager: it fetches and checks the package
// but never installs (and so never runs) it. Its failure text.
inline constexpr const char* manual_install_reason = "this system installs launcher packages only by hand";

}  // namespace tavorin::launcher

#pragma once
// The launcher's self-update: "downloads/xbox/latest.json" on the download site names
// a newer package of the launcher ({"url", "version": "a.b.c.d", "dependencies",
// "sha256", "size"}).

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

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
  // The package's SHA-256 in lower-case hex and its size in bytes, which the fetched
  // package is checked against.
  std::string sha256;
  std::uint64_t size = 0;
};
// Nothing unless the answer is 200, its "url" lies in the update folder (exact,
// case-sensitive) and its version is newer. Dependencies outside the folder, or not
// texts, are skipped; a "dependencies" that is no array is ignored. A newer package
// that comes without its "sha256" (a SHA-256 in hex) and "size" (a whole number of
// bytes above 0) cannot be checked, so the document is refused with a text for the
// status line.
Result<std::optional<UpdateOffer>> read_update_document(int status, std::string_view body, const std::string& prefix,
                                                        const PackageVersion& running);

// Why a newer package was not offered: its document gives nothing to check it by.
inline constexpr const char* unchecked_update_text =
    "A new Tavorin for Xbox was found but not offered: its download site does not give the package's size and "
    "SHA-256, so it cannot be checked.";
// A fetched package whose bytes are not the offered ones: it is deleted, and the
// player is not sent to install it.
inline constexpr const char* refused_package_text =
    "The update was not installed: the package that arrived is not the one the download site offers, so it was "
    "deleted. Tavorin stays as it is.";

// The stand-in for the system's package manager: it fetches and checks the package
// but never installs (and so never runs) it. Its failure text.
inline constexpr const char* manual_install_reason = "this system installs launcher packages only by hand";

}  // namespace tavorin::launcher

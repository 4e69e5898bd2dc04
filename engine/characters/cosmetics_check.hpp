#pragma once
// The checks a build's custom cosmetics pass before the engine uses them: validation of
// the document (version, size, ids, names, paths, and no custom item in the place of a
// built-in or reserved one), then the check that every asset it names is a package of
// the mounted archives. A catalogue that passes both is installed in this thread's store
// with its asset paths in lower case.

#include <string>
#include <string_view>
#include <unordered_set>

#include "characters/cosmetics_document.hpp"
#include "base/result.hpp"

namespace tavorin::archive {
struct MountTable;
}

namespace tavorin::characters {

// The document's rules, against the engine's build version; the first failure is the
// result.
Status validate_custom_cosmetics(const Catalog& catalog, std::string_view build);

// One id and its display name: the list's prefix (case included), an own part of 1 to
// 120 letters, digits and underscores, a name that is not blank, of at most 80
// characters and without control characters, and an id not seen before ignoring case
// (it is then added to `seen`, lower-cased).
Status check_custom_cosmetic_id(std::unordered_set<std::string>& seen, std::string_view id,
                                std::string_view name, std::string_view prefix);

// "/game/" followed by segments of ASCII letters, digits, '-' and '_', 6 to 512 bytes.
bool is_valid_asset_path(std::string_view path);
// Whether either path of the part, lower-cased, breaks that rule.
bool part_paths_invalid(const Part& part);

// Validates, lower-cases every asset path, requires each to be a package (".uasset") of
// the mounted archives and installs the catalogue in this thread's store. On failure the
// store keeps what it held.
Status check_custom_cosmetic_assets(Catalog catalog, std::string_view build, const archive::MountTable& mounts);

// Reads the build folder's custom-cosmetics.json, checks it against the mounted
// archives and installs it in this thread's store; a build without the file (or with
// anything but a regular file of that name) empties the store. Fails with the system's
// text, "custom-cosmetics.json exceeds the 2 MB size limit.", "Invalid
// custom-cosmetics.json: {reader text}" or the texts of the checks.
Status load_custom_cosmetics(const std::string& build_folder, std::string_view build,
                             const archive::MountTable& mounts);

}  // namespace tavorin::characters

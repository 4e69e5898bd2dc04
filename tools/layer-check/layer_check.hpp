#pragma once
// The layer table: which folder of the repository may include which. Each row names a
// folder and the folders (or single headers) it stands on directly; a folder may include
// its own files and anything it stands on, directly or through the rows below, so
// dependencies only point down. A known exception lets one folder include the named
// folders or headers directly and carries its reason; each name stays in the table only
// while that include still occurs. The build's links follow the same rows: a folder's
// CMake file links the libraries of the folders it may include and no others.
//
// The table is written in the README's layout section, in the fenced block marked
// `layers`:
//   # comment
//   engine/import: engine/archive
//   engine/world -> engine/import/mesh.hpp engine/import/texture.hpp: why they are still there

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::layers {

struct KnownException {
  std::string from;
  std::vector<std::string> to;
  std::string reason;
};

struct Table {
  std::map<std::string, std::vector<std::string>> rows;  // folder -> what it stands on
  std::vector<KnownException> exceptions;
};

// The table in the `layers` block of a document (the README). Fails on a missing block,
// a line that is neither a row nor an exception, a folder with two rows, an exception
// without a reason, and a cycle (a folder that would stand on itself).
Result<Table> read_table(std::string_view document);

// The folders whose files are checked, and the folders a header is looked up in (after
// the including file's own folder for a quoted name), as the build sets them.
struct Layout {
  std::vector<std::string> checked;
  std::vector<std::string> include_roots;
};
Layout repository_layout();

// Every breach of the table under `root`, one line each ("FILE:LINE: ..."): an include
// the including folder may not reach, a library (one that a checked CMake file builds)
// named in a folder's CMake file that the folder may not reach, a quoted include that
// names no file, a checked file outside every row, a name in the table that is not in
// the repository, and a known exception that no longer occurs. Empty when the
// repository keeps the table.
std::vector<std::string> check(const std::filesystem::path& root, const Table& table, const Layout& layout);

}  // namespace tavorin::layers

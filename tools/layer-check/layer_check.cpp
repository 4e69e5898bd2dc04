/*
 * Turns the fenced layer table of a document into rows and exceptions, then compares the includes
 * and library names found in a source tree with it. read_table parses the block and rejects a
 * cyclic table, so a Table it returns has rows that can be followed downwards. check first looks
 * for the table's own names on disk, then walks the sources, then the CMake files, and last
 * reports the exceptions that the source walk did not need. Both walks assign a file to its
 * longest matching row and share one cache of what each row can reach.
 */
#include "layer-check/layer_check.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <istream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

namespace tavorin::layers {
namespace {

namespace fs = std::filesystem;

// Strips carriage returns as well as blanks, so a document with CRLF line ends parses alike and a
// line holding just "\r" counts as empty.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) out.push_back(word);
  return out;
}

// True when `path` is `name` or lies inside the folder `name` (whole path parts only).
bool lies_in(std::string_view path, std::string_view name) {
  // The size test comes first because the last line indexes path[name.size()]. For the name
  // "engine/import", "engine/import/mesh.hpp" matches and "engine/import2/a.hpp" does not, since
  // its next character is '2'. Equality matters for table entries that name a single header.
  if (path.size() < name.size() || path.substr(0, name.size()) != name) return false;
  return path.size() == name.size() || path[name.size()] == '/';
}

// The row a repository path belongs to: the longest row folder that holds it.
std::string owner_of(const Table& table, std::string_view path) {
  // With rows for "engine" and "engine/import", "engine/import/mesh.hpp" belongs to the second.
  // The result stays empty when no row holds the path, and callers test for that.
  std::string best;
  for (const auto& [folder, below] : table.rows)
    if (lies_in(path, folder) && folder.size() > best.size()) best = folder;
  return best;
}

// Depth-first search over the rows; `where` is set only when a cycle is found. With "a: b" and "b:
// a", visiting a leads to b, which meets a still in state 1, and `where` becomes "b and a".
bool has_cycle(const Table& table, std::string& where) {
  std::map<std::string, int> state;  // 1 on the current path, 2 done
  std::function<bool(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    const auto row = table.rows.find(folder);
    if (row != table.rows.end()) {
      for (const auto& below : row->second) {
        if (state[below] == 1) {
          where = folder + " and " + below;
          return true;
        }
        // state[below] creates a 0 entry for a name not met before. State 2 is passed over, so two
        // rows standing on the same folder are no cycle.
        if (state[below] == 0 && visit(below)) return true;
      }
    }
    // Marked done only after everything below has been visited; marking it earlier would hide a
    // path that leads back here.
    state[folder] = 2;
    return false;
  };
  for (const auto& [folder, below] : table.rows)
    if (state[folder] == 0 && visit(folder)) return true;
  return false;
}

// Everything `folder` stands on, directly or through the rows below.
std::set<std::string> reach_of(const Table& table, const std::string& folder) {
  std::set<std::string> reached;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string next = pending.back();
    pending.pop_back();
    const auto row = table.rows.find(next);
    // A single header or a folder without a row of its own may stand below another, and the walk
    // ends there.
    if (row == table.rows.end()) continue;
    // Only a first insertion is queued, so a folder reached by two routes is expanded once and the
    // loop would end even on a cyclic table.
    for (const auto& below : row->second)
      if (reached.insert(below).second) pending.push_back(below);
  }
  return reached;
}

// Works on the path text alone, without following symbolic links: "engine/world/../import/a.hpp"
// becomes "engine/import/a.hpp". The generic form gives the '/' separators that lies_in compares.
std::string repository_path(const fs::path& root, const fs::path& file) {
  return file.lexically_normal().lexically_relative(root.lexically_normal()).generic_string();
}

// The arguments of a CMake file, each with its line: comments dropped, words split at
// blanks, parentheses and quotes, and a generator expression's last part kept
// ("$<LINK_ONLY:tavorin_ui>" reads as "tavorin_ui").
std::vector<std::pair<std::string, int>> cmake_words(std::istream& in) {
  std::vector<std::pair<std::string, int>> out;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = line.substr(0, line.find('#'));
    for (char& c : line)
      if (c == '(' || c == ')' || c == '"') c = ' ';
    for (std::string word : words(line)) {
      if (word.rfind("$<", 0) == 0) {
        // The last colon also handles nesting: "$<$<CONFIG:Debug>:foo>" leaves "foo>", then "foo".
        // Without a colon, npos + 1 wraps to 0 and the word is kept from its start.
        word = word.substr(word.rfind(':') + 1);
        while (!word.empty() && word.back() == '>') word.pop_back();
      }
      if (!word.empty()) out.emplace_back(std::move(word), number);
    }
  }
  return out;
}

bool is_source(const fs::path& file) {
  const auto extension = file.extension().string();
  return extension == ".cpp" || extension == ".hpp" || extension == ".h" || extension == ".c" ||
         extension == ".cc" || extension == ".inl";
}

}  // namespace

Result<Table> read_table(std::string_view document) {
  static constexpr std::string_view opening = "```layers";
  const auto start = document.find(opening);
  if (start == std::string_view::npos) return fail("the document has no ```layers block");
  auto body_start = document.find('\n', start);
  if (body_start == std::string_view::npos) return fail("the ```layers block is not closed");
  ++body_start;
  const auto end = document.find("```", body_start);
  if (end == std::string_view::npos) return fail("the ```layers block is not closed");

  Table table;
  std::istringstream lines{std::string(document.substr(body_start, end - body_start))};
  // Counts from the line after the opening fence, so the numbers in messages are relative to the
  // block and not to the document.
  int number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    const std::string line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto where = "layer table line " + std::to_string(number) + ": ";
    // The first colon splits the line, so a reason may contain colons itself. The arrow is then
    // sought only before that colon, and "->" within a reason does not turn a row into an
    // exception.
    const auto colon = line.find(':');
    if (colon == std::string::npos) return fail(where + "no colon in \"" + line + "\"");
    const std::string head = line.substr(0, colon);
    const auto arrow = head.find("->");
    if (arrow != std::string::npos) {
      KnownException exception{trimmed(head.substr(0, arrow)), words(head.substr(arrow + 2)),
                               trimmed(line.substr(colon + 1))};
      if (words(exception.from).size() != 1 || exception.to.empty())
        return fail(where + "an exception names one folder before -> and what it may include after");
      if (exception.reason.empty()) return fail(where + "the exception " + trimmed(head) + " gives no reason");
      table.exceptions.push_back(std::move(exception));
      continue;
    }
    const auto folder = words(head);
    if (folder.size() != 1) return fail(where + "a row names one folder before its colon");
    if (table.rows.count(folder.front()) != 0) return fail(where + folder.front() + " has a second row");
    // Nothing after the colon gives an empty list, which is a valid row for a folder that stands
    // on nothing.
    table.rows[folder.front()] = words(line.substr(colon + 1));
  }
  if (table.rows.empty()) return fail("the layer table has no rows");
  std::string cycle;
  // Checked after the last line, since a row may name folders whose own rows come later.
  if (has_cycle(table, cycle)) return fail("the layer table goes round in a circle through " + cycle);
  return table;
}

// The order of the include roots matters, because check takes the first one that holds the header.
Layout repository_layout() {
  // The servers' include root offers their folder under its own name
  // ("servers/site/site.hpp"), which the repository's root stands for here.
  return {{"engine", "platform", "launcher", "servers"},
          {"engine", "engine/include", "platform", "tools", "."}};
}

std::vector<std::string> check(const fs::path& root, const Table& table, const Layout& layout) {
  std::vector<std::string> findings;
  // Accepts files as well as folders, since an entry may be a single header.
  auto named = [&](const std::string& name) { return fs::exists(root / name); };
  for (const auto& [folder, below] : table.rows) {
    if (!named(folder)) findings.push_back("layer table: " + folder + " is not in the repository");
    for (const auto& name : below)
      if (!named(name)) findings.push_back("layer table: " + name + " (below " + folder + ") is not in the repository");
  }
  for (const auto& exception : table.exceptions) {
    if (!named(exception.from))
      findings.push_back("layer table: " + exception.from + " (a known exception) is not in the repository");
    for (const auto& name : exception.to)
      if (!named(name)) findings.push_back("layer table: " + name + " (a known exception) is not in the repository");
  }

  std::map<std::string, std::set<std::string>> reach;
  std::set<std::pair<std::string, std::string>> exceptions_seen;
  // Group 1 is the opening delimiter and group 2 the name. Anchoring at the line start leaves out
  // an include behind "//".
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");

  std::vector<fs::path> files;
  for (const auto& top : layout.checked) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
      if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the findings in the same order from
  // run to run.
  std::sort(files.begin(), files.end());

  for (const auto& file : files) {
    const std::string path = repository_path(root, file);
    const std::string owner = owner_of(table, path);
    if (owner.empty()) {
      findings.push_back(path + ": lies in no folder of the layer table");
      continue;
    }
    if (reach.count(owner) == 0) reach[owner] = reach_of(table, owner);
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const bool quoted = match[1] == "\"";
      const std::string name = match[2];
      std::vector<fs::path> candidates;
      if (quoted) candidates.push_back(file.parent_path() / name);
      for (const auto& include_root : layout.include_roots) candidates.push_back(root / include_root / name);
      std::string target;
      for (const auto& candidate : candidates) {
        if (fs::is_regular_file(candidate)) {
          target = repository_path(root, candidate);
          break;
        }
      }
      const std::string at = path + ":" + std::to_string(number) + ": ";
      if (target.empty()) {
        // An angle-bracket name that is none of ours is a system or library header.
        if (quoted) findings.push_back(at + "includes \"" + name + "\", which names no file of the repository");
        continue;
      }
      // A target outside every row has an empty owner, which differs from this one, so it still
      // has to pass the tests below.
      if (owner_of(table, target) == owner) continue;
      const auto& allowed = reach[owner];
      // Tests by path and not by owner, because a reachable entry may be a single header.
      if (std::any_of(allowed.begin(), allowed.end(), [&](const std::string& below) { return lies_in(target, below); }))
        continue;
      // Reached only when the rows do not allow the include, so an exception that the rows already
      // cover is not marked as seen and is reported at the end.
      bool excepted = false;
      for (const auto& exception : table.exceptions) {
        if (exception.from != owner) continue;
        // Does not stop at the first match: each name that covers the target must be marked, or it
        // would be reported as no longer occurring.
        for (const auto& name : exception.to) {
          if (lies_in(target, name)) {
            exceptions_seen.insert({exception.from, name});
            excepted = true;
          }
        }
      }
      if (excepted) continue;
      findings.push_back(at + "includes " + target + ", which " + owner + " may not include");
    }
  }

  // The build's links keep to the same table: a folder's CMake file names only the
  // libraries of its own folder and of the folders it may include, so that what the
  // includes may not reach is not linked in either.
  std::vector<fs::path> cmake_files;
  for (const auto& top : layout.checked) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
      if (entry.is_regular_file() && entry.path().filename() == "CMakeLists.txt") cmake_files.push_back(entry.path());
  }
  std::sort(cmake_files.begin(), cmake_files.end());
  std::map<std::string, std::string> library_folders;  // library -> the row that builds it
  for (const auto& file : cmake_files) {
    std::ifstream in(file);
    const auto found = cmake_words(in);
    // The word after the command is taken as the library's name. Writing the bound as i + 1 <
    // size() keeps that access valid and also copes with an empty file. This pass finishes before
    // links are checked, as a file may name a library that a later file builds.
    for (size_t i = 0; i + 1 < found.size(); ++i)
      if (found[i].first == "tavorin_library" || found[i].first == "add_library")
        library_folders[found[i + 1].first] = owner_of(table, repository_path(root, file));
  }
  for (const auto& file : cmake_files) {
    const std::string path = repository_path(root, file);
    const std::string owner = owner_of(table, path);
    if (owner.empty()) continue;  // reported with the folder's sources
    if (reach.count(owner) == 0) reach[owner] = reach_of(table, owner);
    const auto& allowed = reach[owner];
    std::ifstream in(file);
    // Looks up every word of the file, whatever command it belongs to; words that name no library
    // built here are skipped. Known exceptions are not consulted, so they permit includes but not
    // links.
    for (const auto& [word, number] : cmake_words(in)) {
      const auto library = library_folders.find(word);
      if (library == library_folders.end() || library->second.empty() || library->second == owner) continue;
      if (allowed.count(library->second) != 0) continue;
      findings.push_back(path + ":" + std::to_string(number) + ": links " + word + " of " + library->second +
                         ", which " + owner + " may not include");
    }
  }

  for (const auto& exception : table.exceptions)
    for (const auto& name : exception.to)
      if (exceptions_seen.count({exception.from, name}) == 0)
        findings.push_back("layer table: the known exception " + exception.from + " -> " + name +
                           " no longer occurs; take it out");
  return findings;
}

}  // namespace tavorin::layers

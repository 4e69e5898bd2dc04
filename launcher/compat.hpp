#pragma once
// The compatibility list: which archived Fortnite versions run on an Xbox, as the
// download site publishes them in "downloads/compat.json":
//   {"fortnite": [{"platforms": ["xbox_one", ...], "version": "1.8.1"}, ...]}
// An entry counts when it names no platforms at all or one starting with "xbox".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::launcher {

// The versions of the entries that count, in document order; nothing when the text
// is no object with a "fortnite" key, or its "fortnite" value is no list (the list
// the launcher holds then stays as it is). A wrongly typed entry is skipped.
std::optional<std::vector<std::string>> read_compat(std::string_view text);

// True when `version_name` starts with one of `versions` and the character after
// that prefix is the end, or neither a digit nor ".": "1.8.1" matches
// "1.8.1-CL-3729133" and "1.8.1 hotfix", not "1.8.10" or "1.8.1.2".
bool version_listed(const std::string& version_name, const std::vector<std::string>& versions);

}  // namespace tavorin::launcher

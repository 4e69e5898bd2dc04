#pragma once
// The command document: {"cmd": ...} and its fields, dispatched to the facade.

#include <string>

#include "base/result.hpp"

namespace tavorin::core {

// Parses the command text ("bad command: {}" when it is not JSON) and runs it.
Status run_command_text(const std::string& text);

// The match endpoint used when an "online" command gives no "url".
std::string default_match_url();

}  // namespace tavorin::core

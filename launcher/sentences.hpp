#pragma once
// Failure texts set into the status line's sentences. A failure text ends with a full
// stop of its own (the account service's messages, the launcher's own sentences) or
// without one (the system's descriptions); the sentence around it decides which it
// needs, so a text is never shown with two.

#include <string>
#include <string_view>

namespace tavorin::launcher {

// The text as a sentence that another follows: with a full stop at its end.
inline std::string end_sentence(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

// The text in brackets inside a sentence that goes on after them: without its own
// closing full stop.
inline std::string in_brackets(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return "(" + std::string(text) + ")";
}

}  // namespace tavorin::launcher

// Quoting outside text for failure messages: escapes, and the bound on what is echoed.

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace {

using tavorin::debug_quoted;
using tavorin::quoted_text_max_bytes;

TEST(DebugQuoted, CutsLongTextAtAWholeCharacterAndSaysSo) {
  const std::string a256(256, 'a');
  const struct {
    const char* what;
    std::string text;
    std::string quoted;
  } table[] = {
      {"exactly the bound", a256, "\"" + a256 + "\""},
      {"one byte more", a256 + "b", "\"" + a256 + "\" (cut after 256 of 257 bytes)"},
      {"a two-byte character across the bound", std::string(255, 'a') + "\xC3\xA9",
       "\"" + std::string(255, 'a') + "\" (cut after 255 of 257 bytes)"},
      {"an escape across the bound", std::string(254, 'a') + "\x1b",
       "\"" + std::string(254, 'a') + "\" (cut after 254 of 255 bytes)"},
      {"an escape that ends on the bound", std::string(254, 'a') + "\n", "\"" + std::string(254, 'a') + "\\n\""},
      {"a megabyte of ESC: 42 escapes of 6 bytes", std::string(1 << 20, '\x1b'),
       "\"" + [] {
         std::string escapes;
         for (int i = 0; i < 42; ++i) escapes += "\\u{1b}";
         return escapes;
       }() + "\" (cut after 42 of 1048576 bytes)"},
      {"bytes that start no character", std::string(300, '\xFF'),
       "\"" + [] {
         std::string escapes;
         for (int i = 0; i < 64; ++i) escapes += "\\xff";
         return escapes;
       }() + "\" (cut after 64 of 300 bytes)"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(debug_quoted(row.text), row.quoted);
  }
}

TEST(DebugQuoted, StaysALineLongWhateverItIsGiven) {
  // Four-byte characters, then escapes of every width: the quoted part never passes
  // the bound and the marker after it is short.
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += i % 3 ? "\xF0\x9F\x98\x80" : std::string("\x7f\"\xC2\x9B", 4);
  const std::string quoted = debug_quoted(mixed);
  const size_t close = quoted.rfind("\" (cut after ");
  ASSERT_NE(close, std::string::npos) << quoted.substr(0, 300);
  EXPECT_LE(close - 1, quoted_text_max_bytes);
  EXPECT_GT(close - 1, quoted_text_max_bytes - 8) << "only the last character that does not fit is left out";
  const std::string whole = " of " + std::to_string(mixed.size()) + " bytes)";
  EXPECT_EQ(quoted.substr(quoted.size() - whole.size()), whole);
  EXPECT_EQ(tavorin::decode_utf8_lossy(quoted), quoted) << "cut at a character boundary";
}

}  // namespace

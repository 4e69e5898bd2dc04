#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/boundary.hpp"
#include "common/text.hpp"

using tavorin::core::copy_answer;
using tavorin::core::fault_message;

namespace {

struct CopyCase {
  const char* label;
  std::string text;
  uint32_t capacity;
  std::string expected;
};

TEST(CopyAnswer, CutsAtCapacityAndNeverInsideACharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one 4-byte character
  const CopyCase cases[] = {
      {"capacity 1 gives the empty text", "hello", 1, ""},
      {"exact fit: C - 1 bytes", "hello", 6, "hello"},
      {"one short loses the last byte", "hello", 5, "hell"},
      {"a character across the cut is dropped whole", "ab" + emoji + "c", 5, "ab"},
      {"a character that just fits stays", "ab" + emoji + "c", 7, "ab" + emoji},
      {"capacity 3 before a leading 4-byte character", emoji + "x", 3, ""},
      {"two-byte character at the cut", "a\xC3\xA9", 3, "a"},
      {"empty text", "", 4, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    copy_answer(c.text, buffer, c.capacity);
    EXPECT_EQ(std::string(buffer), c.expected) << c.label;
    EXPECT_EQ(buffer[c.expected.size()], '\0') << c.label;
    EXPECT_EQ(buffer[c.expected.size() + 1], 'X') << c.label << ": wrote past the NUL";
  }
}

TEST(CopyAnswer, NullBufferOrZeroCapacityWritesNothing) {
  char buffer[4] = {'X', 'X', 'X', 'X'};
  copy_answer("text", buffer, 0);
  EXPECT_EQ(buffer[0], 'X');
  copy_answer("text", nullptr, 100);  // must not crash
}

TEST(FaultMessage, UsesTheFaultsTextOrAFixedOne) {
  EXPECT_EQ(fault_message(std::make_exception_ptr(std::runtime_error("index out of range"))),
            "index out of range");
  EXPECT_EQ(fault_message(std::make_exception_ptr(std::runtime_error(""))), "the engine failed");
  EXPECT_EQ(fault_message(std::make_exception_ptr(42)), "the engine failed");
}

TEST(CommandName, IsQuotedWithEscapes) {
  auto quoted_command_name = [](const std::string& name) { return tavorin::debug_quoted(name); };
  EXPECT_EQ(quoted_command_name(""), "\"\"");
  EXPECT_EQ(quoted_command_name("Solo"), "\"Solo\"");
  EXPECT_EQ(quoted_command_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_command_name("x\ny\x01"), "\"x\\ny\\u{1}\"");
  EXPECT_EQ(quoted_command_name("\xC3\xA9"), "\"\xC3\xA9\"");
  EXPECT_EQ(quoted_command_name("\xC2\x85"), "\"\\u{85}\"") << "C1 controls are escaped too";
}

}  // namespace

/*
 * Tests what crosses the engine's outer boundary: answers copied into a caller's buffer, texts
 * made from exceptions, quoted names, and frames that fail. Copying must keep to the capacity and
 * give valid UTF-8. The frame tests store a small engine, run steps through run_frame_contained,
 * and check that a fault becomes a return value of -1 with a stored message and no engine left
 * behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/result.hpp"
#include "base/text.hpp"
#include "core/boundary.hpp"
#include "core/engine.hpp"
#include "core/frame.hpp"
#include "core/query.hpp"

using namespace tavorin;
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
  // The capacity includes the closing NUL. With "ab", the emoji and "c" at capacity 5 there is
  // room for 4 bytes; "ab" takes 2 and the remaining 2 cannot hold a 4-byte character, so the
  // answer stops at "ab". Capacity 7 leaves 6 bytes, just enough.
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
    // Filling the buffer with X lets the last check see whether anything was written after the
    // NUL.
    std::memset(buffer, 'X', sizeof buffer);
    copy_answer(c.text, buffer, c.capacity);
    EXPECT_EQ(std::string(buffer), c.expected) << c.label;
    EXPECT_EQ(buffer[c.expected.size()], '\0') << c.label;
    EXPECT_EQ(buffer[c.expected.size() + 1], 'X') << c.label << ": wrote past the NUL";
  }
}

TEST(CopyAnswer, NullBufferOrZeroCapacityWritesNothing) {
  char buffer[4] = {'X', 'X', 'X', 'X'};
  // The result is the full length of the text even when nothing is copied, so a caller can ask for
  // the size first.
  EXPECT_EQ(copy_answer("text", buffer, 0), 4u);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(copy_answer("text", nullptr, 100), 4u);  // must not crash
}

TEST(CopyAnswer, OnlyUtf8LeavesTheEngine) {
  // A file name's raw bytes: each bad sequence becomes U+FFFD (3 bytes), and the length
  // reported is the length of what would be copied.
  const std::string raw = "/builds/\xFFx\xC3/heights";
  const std::string clean = "/builds/\xEF\xBF\xBDx\xEF\xBF\xBD/heights";
  char buffer[64];
  EXPECT_EQ(copy_answer(raw, buffer, sizeof buffer), clean.size());
  EXPECT_EQ(std::string(buffer), clean);
  // Capacity 11 leaves 10 bytes; "/builds/" uses 8 and the 3-byte replacement does not fit in the
  // other 2. The reported length is still the full 23.
  EXPECT_EQ(copy_answer(raw, buffer, 11), clean.size());
  EXPECT_EQ(std::string(buffer), "/builds/") << "a replacement character is never cut";
}

TEST(FaultMessage, UsesTheFaultsTextOrAFixedOne) {
  EXPECT_EQ(fault_message(std::make_exception_ptr(std::runtime_error("index out of range"))),
            "index out of range");
  // An exception with an empty text, or one that is no std::exception such as a thrown int, falls
  // back to the fixed message.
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
  // The explicit length keeps the NUL byte, where a plain C string would end after "a".
  EXPECT_EQ(quoted_command_name(std::string("a\0\x1b\x7f", 4)), "\"a\\0\\u{1b}\\u{7f}\"");
  // Bytes that start no character are shown one by one and take nothing after them.
  EXPECT_EQ(quoted_command_name("\xFF" "ab"), "\"\\xffab\"");
  EXPECT_EQ(quoted_command_name("\xC3("), "\"\\xc3(\"");
  EXPECT_EQ(quoted_command_name("\xED\xA0\x80"), "\"\\xed\\xa0\\x80\"") << "a surrogate is no character";
  EXPECT_EQ(quoted_command_name("\xC0\x80x"), "\"\\xc0\\x80x\"") << "nor is an overlong NUL";
  EXPECT_EQ(quoted_command_name("\xE2\x82"), "\"\\xe2\\x82\"");
}

// A frame that re-enters the engine from inside the step, as a stray callback would.
class Reentering : public core::EngineServices {
 public:
  DrawList build_lobby_instances(const InstanceLookups&, const core::LobbyScene&) override {
    // The step already holds the engine when it calls this, so the query's own borrow raises a
    // fault.
    core::engine_query("stats");
    return {};
  }
};

// An engine without graphics or archives: the frame step needs neither.
void store_bare_engine() {
  core::Engine engine;
  engine.renderer = Shared<render::Renderer>::make();
  engine.renderer.borrow_mut()->lobby_shown = true;
  engine.input = Shared<InputState>::make();
  core::store_engine(std::move(engine));
  // Clearing the message stops the text of one row from satisfying the check of the next.
  core::store_last_error({});
}

class FrameFaults : public ::testing::Test {
 protected:
  // Takes the engine out of its global slot, so a failed assertion cannot leave one for later
  // tests.
  void TearDown() override { core::take_engine(); }
};

TEST_F(FrameFaults, FreeTheEngineAndLeaveTheirText) {
  Reentering reentering;
  const struct {
    const char* label;
    std::function<int32_t()> body;
    std::string text;
  } table[] = {
      {"a fault with a text", [] () -> int32_t { throw Fault("the step broke"); }, "the step broke"},
      {"a fault without one", [] () -> int32_t { throw 42; }, "the engine failed"},
      {"a nested borrow inside the step",
       [&] { return core::engine_frame(0.016, {}, {}, reentering); },
       "a shared cell was borrowed while it was being changed"},
  };
  for (const auto& row : table) {
    store_bare_engine();
    // A good frame first proves that the stored engine works, so the -1 that follows is due to the
    // row's fault.
    ASSERT_EQ(core::run_frame_contained([] { return core::engine_frame(0.016, {}, {}); }), 0) << row.label;
    EXPECT_EQ(core::run_frame_contained(row.body), -1) << row.label;
    EXPECT_EQ(core::last_error(), row.text) << row.label;
    // That this borrow succeeds also shows that the one held during the fault was released.
    EXPECT_FALSE(*core::engine_slot().borrow()) << row.label << ": the engine is freed";
    // With the engine gone the next frame fails too, but it must not replace the message that
    // explains the first failure.
    EXPECT_EQ(core::run_frame_contained([] { return core::engine_frame(0.016, {}, {}); }), -1) << row.label;
    EXPECT_EQ(core::last_error(), row.text) << row.label << ": the next frame keeps the text";
  }
}

}  // namespace

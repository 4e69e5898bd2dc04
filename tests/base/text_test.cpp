// The cleaning of outside texts: which characters count as control or format
// characters, what a cleaned text keeps and where it is cut; and how failure texts
// quote outside text: its escapes, and the bound on what is echoed.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using namespace tavorin;

// Neighbours on both sides of a range pin its edges: 0x1F is hidden and 0x20 is not, 0x7E shows
// and 0x7F does not, 0x9F is hidden and 0xA0 is not. U+FFFD has to count as visible, because
// cleaning puts it in place of broken bytes.
TEST(ControlOrFormat, TellsTheCharactersThatDoNotShowFromThoseThatDo) {
  const struct {
    char32_t c;
    bool hidden;
  } table[] = {
      {0x00, true},     {0x07, true},    {0x09, true},     {0x0A, true},    {0x1B, true},    {0x1F, true},
      {0x7F, true},     {0x80, true},    {0x85, true},     {0x9B, true},    {0x9F, true},    {0xAD, true},
      {0x061C, true},   {0x200B, true},  {0x200D, true},   {0x200E, true},  {0x202A, true},  {0x202E, true},
      {0x2028, true},   {0x2029, true},  {0x2066, true},   {0x2069, true},  {0xFEFF, true},  {0xFFF9, true},
      {0xE0001, true},  {0xE007F, true},
      {0x20, false},    {'a', false},    {0x7E, false},    {0xA0, false},   {0xE9, false},   {0x3000, false},
      {0x1F600, false}, {0xFFFD, false}, {0x10FFFD, false},
  };
  for (const auto& row : table) {
    // The cast makes the stream print a number, so a failing row is named by its code point in
    // hex.
    EXPECT_EQ(is_control_or_format(row.c), row.hidden) << std::hex << static_cast<unsigned>(row.c);
  }
}

// max_bytes bounds the UTF-8 bytes of the result, not its characters: with 5, three two-byte
// letters become two, as the third would need a sixth byte.
struct CleanCase {
  std::string in;
  size_t max_bytes;
  std::string out;
};

// Literals are split after a hex escape because the escape swallows every hex digit that follows,
// so "\xAE" "evil" in one piece would take the "e" as well. The bound applies after replacement:
// "a\xFF" would become 1 + 3 bytes, so a limit of 3 keeps only "a".
const CleanCase clean_cases[] = {
    {"Ana", 128, "Ana"},
    {"", 128, ""},
    {std::string("A\0B", 3), 128, "AB"},
    {"\x1B[31mRed\x1B[0m", 128, "[31mRed[0m"},
    {"ding\x07", 128, "ding"},
    {"a\r\nb\tc", 128, "abc"},
    {"del\x7F", 128, "del"},
    {"\xC2\x85" "next", 128, "next"},                        // U+0085
    {"\xC2\x9B" "31m", 128, "31m"},                          // U+009B
    {"line\xE2\x80\xA8" "para\xE2\x80\xA9", 128, "linepara"},  // U+2028, U+2029
    {"\xE2\x80\xAE" "evil", 128, "evil"},                    // U+202E
    {"\xEF\xBB\xBF" "bom", 128, "bom"},                      // U+FEFF
    {"a\xE2\x80\x8B" "b\xE2\x81\xA6" "c\xF3\xA0\x80\x81", 128, "abc"},
    // What shows stays: letters of any script, emoji, and the spaces that show as such.
    {"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\xC2\xA0!", 128,
     "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\xC2\xA0!"},
    // Bytes that are not UTF-8 become one U+FFFD for each broken start of a character.
    {"a\xFF" "b", 128, "a\xEF\xBF\xBD" "b"},
    {"\xC3(", 128, "\xEF\xBF\xBD("},
    {"\xE2\x82", 128, "\xEF\xBF\xBD"},
    // Cut at a character boundary, counting what is kept, not what came.
    {"abcdef", 4, "abcd"},
    {"\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9"},
    {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
    {"\x1B\x1B\x1B" "abc", 2, "ab"},
    {"a\xFF", 3, "a"},
    {"abc", 0, ""},
};

TEST(CleanOutsideText, DropsWhatDoesNotShowAndCutsAtACharacterBoundary) {
  for (const CleanCase& row : clean_cases) {
    // The input is quoted so that its control characters appear as escapes in the failure message.
    SCOPED_TRACE(debug_quoted(row.in) + " to at most " + std::to_string(row.max_bytes));
    EXPECT_EQ(clean_outside_text(row.in, row.max_bytes), row.out);
    // The in-place form has to give the same result as the returning one for each row.
    std::string in_place = row.in;
    clean_outside_text_in_place(in_place, row.max_bytes);
    EXPECT_EQ(in_place, row.out);
  }
}

TEST(CleanOutsideText, AHugeTextCostsOnlyWhatIsKept) {
  // Four MiB of dropped characters come first and four MiB of surplus last; the 16 bytes kept are
  // "tail" and twelve "x".
  std::string huge(std::size_t(4) << 20, '\x1B');
  huge += "tail";
  huge.append(std::size_t(4) << 20, 'x');
  clean_outside_text_in_place(huge, 16);
  EXPECT_EQ(huge, "tailxxxxxxxxxxxx");
  // Shortening a std::string normally keeps its capacity, so a small capacity shows that the
  // result moved to a block of its own.
  EXPECT_LT(huge.capacity(), 64u) << "the long text's block went with it";
}

TEST(CleanOutsideText, ACleanTextIsLeftInPlace) {
  // At 28 bytes the name is too long for the usual inline buffer of std::string. A shorter one
  // could keep the same data pointer even after being rewritten, and the check would prove little.
  std::string name = "Zo\xC3\xAB the Seventh of Her Name";
  const char* before = name.data();
  clean_outside_text_in_place(name, 128);
  EXPECT_EQ(name.data(), before);
  EXPECT_EQ(name, "Zo\xC3\xAB the Seventh of Her Name");
}

TEST(DebugQuoted, EscapesFormatCharactersAsItEscapesControls) {
  // Code points are written in lower-case hex without leading zeros, while visible characters, as
  // in the last check, pass through unescaped.
  EXPECT_EQ(debug_quoted("\xE2\x80\xAE" "a\xEF\xBB\xBF" "b\xE2\x80\xA8"), "\"\\u{202e}a\\u{feff}b\\u{2028}\"");
  EXPECT_EQ(debug_quoted("\x1B\xC2\x9B\x7F"), "\"\\u{1b}\\u{9b}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
}

TEST(DebugQuoted, CutsLongTextAtAWholeCharacterAndSaysSo) {
  const std::string a256(256, 'a');
  // Two counts are in play: the bound of 256 applies to the text as quoted, escapes included and
  // outer quotes not, while the marker counts bytes of the input. So 254 letters and a newline
  // fit, as 254 + 2 = 256, but 254 letters and an ESC do not, as 254 + 6 = 260.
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
         // 42 escapes take 252 bytes and a 43rd would reach 258, so the cut comes after 42 input
         // bytes.
         for (int i = 0; i < 42; ++i) escapes += "\\u{1b}";
         return escapes;
       }() + "\" (cut after 42 of 1048576 bytes)"},
      {"bytes that start no character", std::string(300, '\xFF'),
       "\"" + [] {
         std::string escapes;
         // Each stray byte becomes a four-byte escape, so 64 of them fill the 256 bytes exactly.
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
  // Each round adds four bytes, whichever branch is taken, so the input is 400000 bytes long. The
  // explicit length takes in exactly DEL, a quote and the two bytes of U+009B.
  for (int i = 0; i < 100000; ++i) mixed += i % 3 ? "\xF0\x9F\x98\x80" : std::string("\x7f\"\xC2\x9B", 4);
  const std::string quoted = debug_quoted(mixed);
  const size_t close = quoted.rfind("\" (cut after ");
  ASSERT_NE(close, std::string::npos) << quoted.substr(0, 300);
  // The opening quote sits at index 0, so close - 1 is the length of the text between the quotes.
  EXPECT_LE(close - 1, quoted_text_max_bytes);
  EXPECT_GT(close - 1, quoted_text_max_bytes - 8) << "only the last character that does not fit is left out";
  const std::string whole = " of " + std::to_string(mixed.size()) + " bytes)";
  EXPECT_EQ(quoted.substr(quoted.size() - whole.size()), whole);
  EXPECT_EQ(decode_utf8_lossy(quoted), quoted) << "cut at a character boundary";
}

}  // namespace

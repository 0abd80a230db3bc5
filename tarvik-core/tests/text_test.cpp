// Numbers and paths as text: every message and report depends on these.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvik/core/numeric.hpp"
#include "tarvik/core/parse.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::core {
namespace {

using text::format;

// Plain {} writes the shortest digits that read back to the same value and spells out large and
// small magnitudes without an exponent. A float keeps its own precision, so 0.1f gives 0.1 rather
// than the longer digits of its double value.
TEST(Format, Floats) {
  struct Row {
    std::string got, expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // With a precision, an exact tie goes to the even digit: 1.25 is exact in binary, so one decimal
  // gives +1.2. The sign survives rounding to zero, as -0.04 shows, and NaN and infinity ignore
  // the precision.
  const Row rows[] = {
      {format("{}", 44100.0), "44100"},
      {format("{}", 0.1), "0.1"},
      {format("{}", 1e21), "1000000000000000000000"},
      {format("{}", 1e-7), "0.0000001"},
      {format("{}", -2.5), "-2.5"},
      {format("{}", NAN), "NaN"},
      {format("{}", inf), "inf"},
      {format("{}", -inf), "-inf"},
      {format("{}", 0.1f), "0.1"},
      {format("{:.1}", -0.04), "-0.0"},
      {format("{:.2}", -23.456), "-23.46"},
      {format("{:.3}", 1.0), "1.000"},
      {format("{:+.1}", 1.25), "+1.2"},
      {format("{:+.1}", -0.0), "-0.0"},
      {format("{:+.1}", 0.0), "+0.0"},
      {format("{:+.2}", inf), "+inf"},
      {format("{:.2}", NAN), "NaN"},
      {format("{:.3e}", 1.23449e-5), "1.234e-5"},
      {format("{:.3e}", 0.0), "0.000e0"},
      {format("{:.3e}", 12345.678), "1.235e4"},
      {format("{:>7.2}", -1.5), "  -1.50"},
      {format("{:<6}", 2.5), "2.5   "},
      {format("[{:.3} {}]", 2.0, 7), "[2.000 7]"},
      {format("{} {}", std::string("x"), 3u), "x 3"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

// The mixed word is 9 bytes in UTF-8 (ö takes 2, the dash 3) but 6 code points.
TEST(Format, CharCountCountsCodePoints) {
  EXPECT_EQ(text::char_count("abc"), 3u);
  EXPECT_EQ(text::char_count("Bjö—rk"), 6u);
}

TEST(ParseFloat, AcceptedAndRefused) {
  struct Row {
    const char* text;
    double value;
  };
  // Out-of-range magnitudes are accepted, not refused: 1e400 becomes infinity and -1e-400 becomes
  // zero.
  const Row ok[] = {{"1", 1.0}, {"+1", 1.0}, {"-2.5", -2.5}, {".5", 0.5}, {"5.", 5.0}, {"1e-3", 1e-3},
                    {"1E3", 1000.0}, {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"1e400", INFINITY},
                    {"-1e-400", -0.0}};
  for (const auto& r : ok) {
    const auto v = parse_float(r.text);
    ASSERT_TRUE(v.has_value()) << r.text;
    EXPECT_EQ(*v, r.value) << r.text;
  }
  // NaN never equals itself, so these spellings can't sit in the table above.
  EXPECT_TRUE(std::isnan(*parse_float("nan")));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_EQ(parse_float("").error(), "cannot parse float from empty string");
  // The whole text must be one number, so surrounding spaces, leftover characters and an exponent
  // without digits are all refused.
  for (const char* bad : {" 1", "1 ", "0x10", "1e", ".", "e5", "--1", "+-1", "1,5", "nan(1)", "abc", "1.2.3", "+"}) {
    EXPECT_EQ(parse_float(bad).error(), "invalid float literal") << bad;
  }
}

TEST(Numeric, RoundFramesAndLevels) {
  // Halves round up here: 1102.5 gives 1103, where ties to even would give 1102. Negative and NaN
  // input give 0, and infinity saturates.
  EXPECT_EQ(round_frames(2.5), 3u);
  EXPECT_EQ(round_frames(2.4999), 2u);
  EXPECT_EQ(round_frames(1102.5), 1103u);
  EXPECT_EQ(round_frames(-0.5), 0u);
  EXPECT_EQ(round_frames(NAN), 0u);
  EXPECT_EQ(round_frames(INFINITY), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(trunc_frames(2.9), 2u);
  EXPECT_EQ(amplitude_db(1.0), 0.0);
  // Zero, negative and NaN amplitudes have no usable logarithm and share the -200 floor.
  EXPECT_EQ(amplitude_db(0.0), -200.0);
  EXPECT_EQ(amplitude_db(-1.0), -200.0);
  EXPECT_EQ(amplitude_db(NAN), -200.0);
  EXPECT_NEAR(power_db(0.5), -3.0103, 1e-4);
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because b is a hex digit and would otherwise extend the \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xF0\x90\x80" "A"), "\xEF\xBF\xBD" "A");
  // A0 may not follow ED in UTF-8, so no sequence starts and each byte is replaced separately.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates
  // C0 AF is an overlong form of the slash, which UTF-8 forbids.
  EXPECT_FALSE(is_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_utf8("\xE2\x80\xA6"));
  EXPECT_EQ(display_path(std::filesystem::path("/tmp/x\xFE.wav")), "/tmp/x\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace tarvik::core

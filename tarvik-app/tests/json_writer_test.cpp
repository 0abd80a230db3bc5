/*
 * Compares the text that to_json writes with what it should be, from bare numbers and strings up
 * to whole payload records. Numbers and strings are held against literal text, against
 * std::to_chars and against what strtod and strtof read back. Records are held against their full
 * text, against a list of their keys in order, or against the values nlohmann::json parses from
 * them. The tests share no state, and the random ones run from fixed seeds, so a failing value
 * turns up again on the next run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "tarvik/app/json/payloads.hpp"

namespace tarvik::app {
using model::AboutJson;
using model::ControlsJson;
using model::ExportDone;
using model::ExportProgress;
using model::FlaggedJson;
using model::JobsJson;
using model::MatchJson;
using model::MetadataJson;
using model::PlannedExport;
using model::PreviewMeasureJson;
using model::PreviewSideMeasure;
using model::ReleaseJson;
using model::ReleasePanel;
using model::SpectrumJson;
using model::StopReading;
using model::TrackJson;
using model::TrackPeaksJson;
using model::VerifyJson;
using model::WaveformsJson;
namespace {

using json::to_json;

TEST(JsonWriter, NumbersTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // JSON has no notation for NaN or the infinities, so those cases expect null. The two zeros
  // compare equal as doubles; their sign shows only in the text.
  for (const Case& c : std::initializer_list<Case>{
           {0.1, "0.1"},
           {1.0, "1.0"},          // integral: ".0" kept so it reads back as a float
           {-0.0, "-0.0"},
           {0.0, "0.0"},
           {-23.5, "-23.5"},
           {44100.0, "44100.0"},
           {1e21, "1e+21"},       // to_chars picks the shorter, exponent form
           {5e-324, "5e-324"},
           {nan, "null"},
           {inf, "null"},
           {-inf, "null"},
       }) {
    EXPECT_EQ(to_json(c.value), c.text) << c.value;
  }
  // A 32-bit float by its own shortest text, not that of its widened double.
  EXPECT_EQ(to_json(0.1f), "0.1");
  EXPECT_EQ(to_json(1.0f), "1.0");
  // -23.4f widened to double is about -23.39999962, so a writer that went through double would
  // print those digits here.
  EXPECT_EQ(to_json(-23.4f), "-23.4");
  EXPECT_EQ(to_json(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(to_json(-std::numeric_limits<float>::infinity()), "null");
  // A pair is written as an array of two, and a NaN inside nested values becomes null without
  // disturbing its neighbours.
  EXPECT_EQ(to_json(std::vector<std::pair<float, float>>{{-0.5f, 1.0f}, {std::nanf(""), 0.1f}}), "[[-0.5,1.0],[null,0.1]]");
  EXPECT_EQ(to_json(std::pair<double, double>{0.1, -2.0}), "[0.1,-2.0]");
  // The largest 64-bit value, 2^64 - 1, is too big for a signed integer, and a double would round
  // it to ...616, so it has to be written from the unsigned integer itself.
  EXPECT_EQ(to_json(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(to_json(std::int64_t{-7}), "-7");
}

// Random bit patterns (every exponent, subnormals too) read back by strtod
// and strtof, an independent parser, to the same bits.
TEST(JsonWriter, RandomFloatsRoundTrip) {
  std::mt19937_64 random(15);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    const double d = std::bit_cast<double>(bits);
    // NaN and the infinities are written as null, which strtod cannot read back, so such patterns
    // are skipped.
    if (std::isfinite(d)) {
      const std::string text = to_json(d);
      // Bits are compared instead of values, because 0.0 == -0.0 would hide a lost sign.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), bits) << text;
    }
    // The float is cut from bits 16 to 47 of the same draw: the shift drops the low 16 bits and
    // the cast keeps the next 32.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 16));
    if (std::isfinite(f)) {
      const std::string text = to_json(f);
      // The text has to be read by strtof: a float's shortest text identifies it among floats, and
      // read as a double it would usually be a different number.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(f))
          << text;
    }
  }
}

// The writer's float text is std::to_chars's (plus ".0" on integral
// values), on random bit patterns and on the edges of the notation switch.
TEST(JsonWriter, FloatTextIsToChars) {
  auto expected = [](auto value) {
    char buf[64];
    // to_chars writes no terminating NUL, so the string is built from the start of the buffer and
    // the end pointer it returns. The shortest text of a double takes at most 24 characters, well
    // within 64.
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    // A text with neither point nor exponent is integral: 44100 becomes 44100.0, while 1e+21 stays
    // as it is. Callers must pass finite values, since inf would become inf.0.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  };
  std::mt19937_64 random(1015);
  for (int i = 0; i < 300000; ++i) {
    const std::uint64_t bits = random();
    const double d = std::bit_cast<double>(bits);
    if (std::isfinite(d)) {
      ASSERT_EQ(to_json(d), expected(d));
    }
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isfinite(f)) {
      ASSERT_EQ(to_json(f), expected(f));
    }
  }
  // The exponents run past both ends of the double range: 10^-330 underflows to zero and 10^310
  // overflows to infinity, which isfinite then filters out.
  for (int e = -330; e <= 310; ++e) {
    for (double m : {1.0, 1.5, 9.999, 123456.0, 1.2345678901234567}) {
      const double d = m * std::pow(10.0, e);
      if (std::isfinite(d)) {
        ASSERT_EQ(to_json(d), expected(d)) << d;
      }
      // Beyond about 3.4e38 the narrowed value is infinite and is skipped; very small values
      // become float subnormals or zero and are still compared.
      const float f = static_cast<float>(d);
      if (std::isfinite(f)) {
        ASSERT_EQ(to_json(f), expected(f)) << f;
      }
    }
  }
  // to_chars takes the shorter notation and prefers the fixed one on a tie. So 0.001 stays fixed
  // (five characters either way), 0.0001 becomes 1e-04, 1e15 becomes 1e+15, and 123456789012345680
  // stays fixed and gains its .0 because the exponent form would be longer.
  for (double d : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::denorm_min(), 1e15, 1e16, 1e17, 123456789012345680.0, 0.001, 0.0001})
    EXPECT_EQ(to_json(d), expected(d));
}

TEST(JsonWriter, TextsAreEscapedAndAlwaysUtf8) {
  struct Case {
    std::string value;
    const char* text;
  };
  // The string with a NUL inside needs its explicit length of 6; from the literal alone it would
  // end after three characters. In the last case E2 98 is the start of a three-byte sequence, and
  // the two bytes together give one U+FFFD, not two.
  for (const Case& c : std::initializer_list<Case>{
           {"plain", R"("plain")"},
           {"say \"hi\"\\", R"("say \"hi\"\\")"},
           {"a\nb\tc\r\b\f", R"("a\nb\tc\r\b\f")"},
           {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
           {"«Dark» é / ☃", R"("«Dark» é / ☃")"},          // UTF-8 and '/' written as they are
           {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},   // not UTF-8: U+FFFD
           {"cut \xE2\x98", "\"cut \xEF\xBF\xBD\""},        // a truncated sequence
       }) {
    const std::string written = to_json(c.value);
    EXPECT_EQ(written, c.text);
    // Matching the literal is not enough if the literal itself were wrong, so a JSON parser must
    // accept the text too; it also rejects ill-formed UTF-8.
    EXPECT_TRUE(nlohmann::json::accept(written)) << written;
  }
}

TEST(JsonWriter, CoverBytesAsIntegers) {
  MetadataJson m;
  m.album = "A";
  m.cover_mime = "image/jpeg";
  m.cover = {0xFF, 0xD8, 0xFF};
  EXPECT_EQ(to_json(m),
            R"({"album":"A","album_artist":"","year":"","genre":"","label":"","catalogue":"",)"
            R"("cover_name":"","cover_mime":"image/jpeg","cover":[255,216,255]})");
  std::vector<std::uint8_t> every(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) every[b] = static_cast<std::uint8_t>(b);
  EXPECT_EQ(nlohmann::json::parse(to_json(every)).get<std::vector<int>>(), std::vector<int>(every.begin(), every.end()));
  // With no element and with one there is no comma to write, the two lengths where separator
  // handling differs from longer lists.
  EXPECT_EQ(to_json(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(to_json(std::vector<std::uint8_t>{7}), "[7]");
}

TEST(JsonWriter, AbsentValuesAreWrittenAsNull) {
  VerifyJson identical;
  identical.identical = true;
  identical.frames = 882000;
  identical.seconds = 0.25;
  identical.plan_is_the_analysis = true;
  // Keys of fields left unset still appear: max_diff_dbfs as null, max_abs_diff as 0.0.
  EXPECT_EQ(to_json(identical),
            R"({"identical":true,"max_abs_diff":0.0,"max_diff_dbfs":null,"frames":882000,"seconds":0.25,)"
            R"("plan_is_the_analysis":true})");

  WaveformsJson no_master;
  no_master.frames = 10;
  // Ten frames at ten frames per bin make one bin, so the single channel holds one low and high
  // pair; the text nests it as channel, bin, pair.
  no_master.source = {10, 1, 10, {{{-0.5f, 0.5f}}}};
  no_master.master_target = "-14 LUFS";
  EXPECT_EQ(to_json(no_master),
            R"({"frames":10,"source":{"frames":10,"bins":1,"frames_per_bin":10,"channels":[[[-0.5,0.5]]]},)"
            R"("master":null,"master_target":"-14 LUFS","master_meter":null,"source_meter":null})");

  TrackJson unstarted;
  unstarted.display = "one.wav";
  unstarted.path = "/music/one.wav";
  const std::string track = to_json(unstarted);
  EXPECT_NE(track.find(R"("state":"queued")"), std::string::npos) << track;
  // One fragment spans three neighbouring keys, so it checks their order as well as their values.
  EXPECT_NE(track.find(R"("fraction":null,"pass":0,"seconds":null)"), std::string::npos) << track;
  EXPECT_NE(track.find(R"("path":"/music/one.wav")"), std::string::npos) << track;
}

TEST(JsonWriter, ExportProgressOfATrack) {
  ExportProgress p;
  p.kind = "track";
  p.stage = "track 2 of 5";
  p.index = 1;
  p.total = 5;
  p.name = "02 Song";
  EXPECT_EQ(to_json(p),
            R"({"kind":"track","stage":"track 2 of 5","row":null,"index":1,"total":5,"name":"02 Song","done":false})");
}

// The keys of the outermost object in the order they stand in the text.
struct TopKeys : nlohmann::json_sax<nlohmann::json> {
  // Keys are collected while parsing because a nlohmann::json object sorts its keys by name and
  // holds a repeated key once, which would hide both faults this looks for.
  std::vector<std::string> keys;
  // Counts open objects and arrays alike, so it is 1 only directly inside the outermost one.
  int depth = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // The comma operator discards the new depth and returns true, which tells the parser to go on.
  bool start_object(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_array() override { return --depth, true; }
  bool key(string_t& name) override {
    // start_object has already raised the depth when a key is reported, so the outermost keys are
    // seen at 1 and those of nested records at 2 or more. A repeated key is pushed twice and makes
    // the comparison fail.
    if (depth == 1) keys.push_back(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Every record is one object with each of its keys once, in field order.
TEST(JsonWriter, KeysInFieldOrder) {
  auto keys = [](const std::string& text) {
    TopKeys top;
    // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns the
    // keys.
    EXPECT_TRUE(nlohmann::json::sax_parse(text, &top)) << text;
    return top.keys;
  };
  using K = std::vector<std::string>;
  // The parentheses around the list are needed: the preprocessor would otherwise split the macro's
  // arguments at the commas between the braces.
  EXPECT_EQ(keys(to_json(ControlsJson{})), (K{"loudness_db", "low_db", "mid_db", "high_db", "amount"}));
  EXPECT_EQ(keys(to_json(ReleaseJson{})),
            (K{"replan_s", "read_s", "refine_s", "render_s", "preview_s", "pack_s", "total_s"}));
  EXPECT_EQ(keys(to_json(TrackJson{})),
            (K{"index", "display", "path", "export_base", "state", "analysed", "landed_lufs", "export_gain_db",
               "predicted_lufs", "delta_db", "within_promise", "provisional", "clipper_used", "adjustments", "error",
               "stage", "fraction", "pass", "seconds", "route", "clips", "title", "title_suggestion", "artist",
               "isrc"}));
  EXPECT_EQ(keys(to_json(FlaggedJson{})), (K{"index", "display", "path", "words"}));
  EXPECT_EQ(keys(to_json(ReleasePanel{})),
            (K{"tracks", "analysed", "asked_lufs", "target_lufs", "sentence", "spread_db", "acceptance_db", "holds",
               "moved", "nothing_holds", "missed_promise", "unpredicted", "provisional", "scanning",
               "carried_adjustments", "cover_named", "folder", "folder_edited", "colliding_names", "untitled",
               "cached", "cache_mb", "cache_budget_mb"}));
  EXPECT_EQ(keys(to_json(MatchJson{})),
            (K{"centres_hz", "edges_hz", "mix_db", "reference_db", "raw_db", "curve_db", "binds", "applied_db",
               "grid_hz", "realised_db", "predicted_db", "gains_db", "group_edges_hz", "residual_db", "amount",
               "mix_region", "mix_region_s", "reference_region", "reference_region_s", "region_words", "lines"}));
  EXPECT_EQ(keys(to_json(SpectrumJson{})), (K{"centres_hz", "mix_db"}));
  EXPECT_EQ(keys(to_json(TrackPeaksJson{})), (K{"index", "path", "kind", "peaks"}));
  EXPECT_EQ(keys(to_json(ExportDone{})),
            (K{"ok", "error", "written", "skipped", "notes", "engine_notes", "mp3", "seconds", "target_line",
               "landing", "folder"}));
  EXPECT_EQ(keys(to_json(StopReading{})), (K{"running", "queued", "made"}));
  EXPECT_EQ(keys(to_json(PlannedExport{})), (K{"names", "skipped"}));
  EXPECT_EQ(keys(to_json(PreviewMeasureJson{})),
            (K{"target_line", "attenuate", "frames", "sample_rate", "band_gain_db", "master_sum_sq", "input",
               "master"}));
  EXPECT_EQ(keys(to_json(PreviewSideMeasure{})),
            (K{"gain_db", "lufs_i", "band_rms_db", "band_share_db", "played_lufs_i", "played_band_rms_db"}));
  // default is a reserved word in C++, so that key cannot be the plain name of a member.
  EXPECT_EQ(keys(to_json(JobsJson{})), (K{"setting", "default", "cores", "by_cores", "memory", "share", "env"}));
  EXPECT_EQ(keys(to_json(AboutJson{})), (K{"version", "build"}));
}

TEST(JsonWriter, NestedRecordsAndFixedArrays) {
  PreviewMeasureJson m;
  m.band_gain_db = std::array<double, 3>{1.5, 0.0, -2.0};
  m.input.lufs_i = -14.0;
  m.master.gain_db = std::numeric_limits<double>::quiet_NaN();
  const auto parsed = nlohmann::json::parse(to_json(m));
  // dump() keeps .0 on numbers parsed as floats; had the writer put 0 for 0.0, this text would
  // read 0.
  EXPECT_EQ(parsed["band_gain_db"].dump(), "[1.5,0.0,-2.0]");
  EXPECT_EQ(parsed["input"]["lufs_i"].get<double>(), -14.0);
  // parsed must stay const. On a mutable object, operator[] would insert a missing key as null and
  // this check would pass without the key ever being written.
  EXPECT_TRUE(parsed["master"]["gain_db"].is_null());
  EXPECT_EQ(parsed["master"]["band_rms_db"].dump(), "[0.0,0.0,0.0]");
}

}  // namespace
}  // namespace tarvik::app

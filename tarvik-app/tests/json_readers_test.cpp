#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/json/readers.hpp"

namespace tarvik::app {
using model::ControlsJson;
using model::ExportJson;
using model::MetadataJson;
namespace {

// The text of a reading: the record written back as JSON, or the sentence.
std::string written(const ControlsJson& r) { return json::to_json(r); }
std::string written(const MetadataJson& r) { return json::to_json(r); }
// ExportJson is only read, so it has no writer of its own.
std::string written(const ExportJson& r) {
  json::Writer w;
  w.begin_object();
  json::field(w, "dir", r.dir);
  json::field(w, "rows", r.rows);
  json::field(w, "containers", r.containers);
  json::field(w, "mp3", r.mp3);
  json::field(w, "overwrite", r.overwrite);
  w.end_object();
  return w.take();
}

template <class R>
std::string outcome(const core::Result<R>& read) {
  return read ? "ok " + written(*read) : read.error();
}

std::string read_with(std::string_view reader, const std::string& argument) {
  // Parsed as the shell parses a page call: keys sorted, the last of a
  // repeated key kept.
  const auto value = nlohmann::json::parse(argument);
  if (reader == "controls") return outcome(json::read_controls(value));
  if (reader == "metadata") return outcome(json::read_metadata(value));
  return outcome(json::read_export(value));
}

TEST(JsonReaders, Table) {
  const std::string texts = R"("album":"A","album_artist":"B","year":"2024","genre":"G","label":"L","catalogue":"C")";
  struct Case {
    const char* reader;
    std::string argument;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           // An integer for a number field; `amount` defaulted.
           {"controls", R"({"loudness_db":1,"low_db":0,"mid_db":-0.5,"high_db":2})",
            R"(ok {"loudness_db":1.0,"low_db":0.0,"mid_db":-0.5,"high_db":2.0,"amount":0.0})"},
           // A repeated key: the last value.
           {"controls", R"({"loudness_db":1,"loudness_db":-3,"low_db":0,"mid_db":0,"high_db":0,"amount":0.25})",
            R"(ok {"loudness_db":-3.0,"low_db":0.0,"mid_db":0.0,"high_db":0.0,"amount":0.25})"},
           // Two wrong kinds: the first in key order ("high_db" < "mid_db").
           {"controls", R"({"loudness_db":1,"low_db":0,"mid_db":"m","high_db":"h"})",
            R"(invalid type: string "h", expected f64)"},
           {"controls", R"({"low_db":0,"mid_db":0,"high_db":0})", "missing field `loudness_db`"},
           // A wrong kind is found before a missing field.
           {"controls", R"({"low_db":null})", "invalid type: null, expected f64"},
           {"controls", "[1,2,3]", "invalid length 3, expected struct ControlsJson with 5 elements"},
           {"controls", "[1,2,3,4]", R"(ok {"loudness_db":1.0,"low_db":2.0,"mid_db":3.0,"high_db":4.0,"amount":0.0})"},
           {"controls", "[1,2,3,4,5,6]", "invalid length 6, expected fewer elements in array"},
           {"controls", R"([1,"a"])", R"(invalid type: string "a", expected f64)"},
           {"controls", R"("x")", R"(invalid type: string "x", expected struct ControlsJson)"},
           {"controls", "5", "invalid type: integer `5`, expected struct ControlsJson"},
           {"controls", "null", "invalid type: null, expected struct ControlsJson"},
           {"metadata", R"({"album":"A"})", "missing field `album_artist`"},
           {"metadata", "{" + texts + R"(,"cover":[255,216,255],"cover_mime":"image/jpeg","extra":{"x":[1]}})",
            "ok {" + texts + R"(,"cover_name":"","cover_mime":"image/jpeg","cover":[255,216,255]})"},
           // A cover byte out of range or not an integer is refused, never wrapped.
           {"metadata", "{" + texts + R"(,"cover":[1,256]})", "invalid value: integer `256`, expected u8"},
           {"metadata", "{" + texts + R"(,"cover":[-1]})", "invalid value: integer `-1`, expected u8"},
           {"metadata", "{" + texts + R"(,"cover":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
           {"metadata", "{" + texts + R"(,"cover":"AAEC"})", R"(invalid type: string "AAEC", expected a sequence)"},
           {"metadata", R"(["A","B","2024","G","L"])", "invalid length 5, expected struct MetadataJson with 9 elements"},
           {"metadata", R"({"album":5})", "invalid type: integer `5`, expected a string"},
           // Extra keys ignored; `overwrite` defaulted.
           {"export", R"({"dir":"/out","rows":["16-44.1"],"containers":["wav","flac"],"mp3":true,"later":1})",
            R"(ok {"dir":"/out","rows":["16-44.1"],"containers":["wav","flac"],"mp3":true,"overwrite":false})"},
           {"export", R"({"dir":"/out","rows":[1],"containers":[],"mp3":true})",
            "invalid type: integer `1`, expected a string"},
           {"export", R"({"dir":"/out","rows":[],"containers":[],"mp3":"yes"})",
            R"(invalid type: string "yes", expected a boolean)"},
           {"export", R"({"dir":"/out","rows":[],"containers":[]})", "missing field `mp3`"},
           {"export", R"(["/out",["24-48"],["aiff"],false,true])",
            R"(ok {"dir":"/out","rows":["24-48"],"containers":["aiff"],"mp3":false,"overwrite":true})"},
       }) {
    EXPECT_EQ(read_with(c.reader, c.argument), c.expected) << c.reader << " " << c.argument;
  }
}

}  // namespace
}  // namespace tarvik::app

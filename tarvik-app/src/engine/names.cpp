/*
 * Makes the names of exported files from a song's file name or title, and the labels of the rows
 * they are written as. A stem passes through export_stem, which drops phrases such as
 * "unmastered", and then repair_base, which makes it fit for a file name; file_name adds the row's
 * label and the extension. check_export_base changes nothing and instead says what is wrong with a
 * name. release_stems takes track numbers off a list of stems, all of them or none.
 */
#include "tarvik/app/engine/names.hpp"

#include <array>
#include <cmath>

#include "tarvik/core/text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::engine {

namespace {

using core::text::format;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Changes ASCII letters only, so every byte keeps its position; export_stem relies on this to use
// one index for both the lowered and the original text.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One pass from left to right that does not look again at what it put in: "----" with "--" to "-"
// gives "--". `from` must not be empty, or the position would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string_view trim_chars_end(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view trim_chars_start(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

bool is_forbidden(char32_t c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Zero-width characters, marks that change the direction of text, and the byte order mark.
bool is_invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_separator(char32_t c) { return c == ' ' || c == '-' || c == '.' || c == '_' || c == 0x2013; }

std::string_view before_first_dot(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

namespace {
// The order here is the order of row_labels: "16-44.1,24-44.1,24-48".
constexpr std::array<Row, 3> delivery_rows{{{44100.0, false}, {44100.0, true}, {48000.0, true}}};
}  // namespace

std::span<const Row> row_table() { return delivery_rows; }

std::vector<Row> Row::delivery_set() { return {delivery_rows.begin(), delivery_rows.end()}; }

std::optional<Row> find_row(std::string_view text, std::span<const Row> table) {
  for (const Row& row : table) {
    if (row.label() == text) return row;
  }
  return std::nullopt;
}

std::string row_labels(std::span<const Row> table) {
  std::string out;
  for (const Row& row : table) {
    if (!out.empty()) out += ",";
    out += row.label();
  }
  return out;
}

std::string khz_text(double rate) {
  const double k = rate / 1000.0;
  // Within a billionth of a kHz counts as whole: a rate read as a float
  // (AIFF's) still says "48".
  const bool whole = std::fabs(k - std::round(k)) <= 1e-9;
  return whole ? format("{:.0}", k) : format("{:.1}", k);
}

// find_row compares against this exact text, so a change of format here also changes which labels
// it accepts.
std::string Row::label() const { return format("{}-{}", hi ? 24 : 16, khz_text(rate)); }

std::string row_words(const Row& row) { return format("{}-bit / {} kHz", row.hi ? 24 : 16, khz_text(row.rate)); }

std::string_view container_extension(io::write::Container container) {
  switch (container) {
    case io::write::Container::Wav: return "wav";
    case io::write::Container::Aiff: return "aiff";
    case io::write::Container::Flac: return "flac";
  }
  return "wav";
}

std::string file_name(std::string_view base, const Row& row, io::write::Container container) {
  return format("{} {}.{}", base, row.label(), container_extension(container));
}

std::string export_stem(std::string_view stem) {
  // The phrases ending in "copy" come first: the first match wins, and a plain "unmastered" would
  // leave "copy" behind.
  static constexpr std::array<std::string_view, 8> phrases = {
      "un-mastered copy", "unmastered copy", "premaster copy", "pre-master copy",
      "un-mastered",      "unmastered",      "pre-master",     "premaster"};
  const std::string lower = ascii_lower(stem);
  std::string kept;
  std::size_t i = 0;
  while (i < stem.size()) {
    bool skipped = false;
    for (const auto phrase : phrases) {
      if (lower.compare(i, phrase.size(), phrase) != 0) continue;
      // Only whole words are dropped: "premastered" stays, because an "e" follows "premaster".
      // Bytes outside ASCII count as word boundaries.
      const bool left_ok = i == 0 || !is_ascii_alnum(lower[i - 1]);
      const std::size_t end = i + phrase.size();
      const bool right_ok = end >= lower.size() || !is_ascii_alnum(lower[end]);
      if (left_ok && right_ok) {
        i = end;
        skipped = true;
        break;
      }
    }
    if (!skipped) kept += stem[i++];
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> tidy = {{
      {"[]", ""}, {"()", ""}, {"[ ]", ""}, {"( )", ""}, {"__", "_"}, {"--", "-"}, {" - -", " -"}, {"  ", " "}}};
  // Repeated because one removal can make the next: "Song [()]" becomes "Song []" in the first
  // round and "Song " in the second.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [from, to] : tidy) kept = replace_all(kept, from, to);
  }
  std::string_view s = core::trim_white(kept);
  s = trim_chars_end(s, " -_");
  s = trim_chars_start(s, " -_");
  s = core::trim_white(s);
  return s.empty() ? std::string("master") : std::string(s);
}

// The word "master" is added unless it is already the last one: "Song unmastered" gives "Song
// master", while "Song_Master" stays as it is.
std::string default_export_base(std::string_view stem) {
  const std::string s = export_stem(stem);
  const std::size_t cut = s.find_last_of(" _-");
  const std::string last = ascii_lower(cut == std::string::npos ? s : s.substr(cut + 1));
  return repair_base(last == "master" ? s : format("{} {}", s, "master"));
}

std::string repair_base(std::string_view text) {
  std::string s;
  // Forbidden characters become a dash, so "AC/DC" gives "AC-DC"; control and invisible ones
  // vanish.
  for (const auto& cp : core::code_points(text)) {
    if (is_forbidden(cp.value)) {
      s += '-';
    } else if (!is_control(cp.value) && !is_invisible(cp.value)) {
      s.append(text.substr(cp.offset, cp.size));
    }
  }
  s = std::string(core::trim_white(s));
  // 242 leaves room for the 13 bytes that check_export_base adds within its limit of 255. Whole
  // code points are taken off the end, so no UTF-8 sequence is split.
  while (s.size() > 242) {
    const auto cps = core::code_points(s);
    s.resize(cps.back().offset);
  }
  // Trimming dots can bare a space and the other way round: "a. ." is "a." after one round and "a"
  // after two.
  for (int round = 0; round < 3; ++round) {
    std::string_view v = core::trim_white(s);
    v = trim_chars_end(v, ".");
    // A leading dot would hide every file of the base (an input "..wav" has
    // the stem ".").
    v = trim_chars_start(v, ".");
    v = core::trim_white(v);
    s = v.empty() ? std::string("master") : std::string(v);
    // The underscore goes before the first dot, the only part is_reserved looks at: "con.txt"
    // becomes "con_.txt".
    if (is_reserved(s)) s.insert(before_first_dot(s).size(), 1, '_');
  }
  return s;
}

// Returns the first complaint found, or nullopt for a name that passes.
std::optional<std::string> check_export_base(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (core::trim_white(name).size() != name.size()) return "the name begins or ends with a space";
  const auto cps = core::code_points(name);
  for (const auto& cp : cps) {
    if (is_forbidden(cp.value)) return format("`{}` cannot be in a file name", core::encode_utf8(cp.value));
  }
  for (const auto& cp : cps) {
    if (is_control(cp.value)) {
      return format("a control character (U+{:04X}) cannot be in a file name", static_cast<std::uint32_t>(cp.value));
    }
  }
  if (name.back() == '.') return "a name cannot end with a dot";
  for (const auto& cp : cps) {
    if (is_invisible(cp.value)) {
      return format(
          "an invisible character (U+{:04X}) cannot be in a file name: the name you read would not be the name on disk",
          static_cast<std::uint32_t>(cp.value));
    }
  }
  if (is_reserved(name)) return format("`{}` is a name Windows reserves", before_first_dot(name));
  // The longest ending is that of " 24-44.1.aiff": a space, seven bytes of label, a dot and four
  // of extension, 13 in all.
  if (name.size() + 13 > 255) {
    return format("too long: the longest file this writes would be {} bytes, the limit is {}", name.size() + 13, 255);
  }
  return std::nullopt;
}

// Case and anything after the first dot are ignored: "NUL.take 2" is reserved, "console" is not.
bool is_reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 22> reserved = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  const std::string head = ascii_lower(before_first_dot(name));
  for (const auto r : reserved) {
    if (head == r) return true;
  }
  return false;
}

// Unlike default_export_base, adds no "master" to a title that still has text.
std::string release_file_base(std::string_view title) { return repair_base(export_stem(title)); }

// Wants one or two digits, then a separator, then something more: "01 - Intro" gives "Intro",
// while "1999", "7th" and "12 " give nullopt.
std::optional<std::string> after_track_number(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits > 2) return std::nullopt;
  const std::string_view rest = name.substr(digits);
  const auto cps = core::code_points(rest);
  std::size_t separators = 0;
  while (separators < cps.size() && is_separator(cps[separators].value)) ++separators;
  if (separators == 0) return std::nullopt;
  // Nothing but separators follows the number, so there is no code point to index below.
  if (separators == cps.size()) return std::nullopt;
  return std::string(rest.substr(cps[separators].offset));
}

std::vector<std::string> release_stems(const std::vector<std::string>& stems) {
  if (stems.size() < 2) return stems;
  std::vector<std::string> out;
  out.reserve(stems.size());
  for (const auto& s : stems) {
    auto cut = after_track_number(s);
    // One stem without a number returns the whole list untouched, so "01 Intro" beside "Outro"
    // keeps its number.
    if (!cut) return stems;
    out.push_back(std::move(*cut));
  }
  return out;
}

}  // namespace tarvik::app::engine

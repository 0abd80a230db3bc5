/*
 * Appends JSON to one growing string. The flag after_value_ records whether a value has just
 * ended: values and closing brackets set it, opening brackets and keys clear it, and separate()
 * runs ahead of each value so that siblings are parted. Callers must supply keys and closing
 * brackets in the right order, because nesting is not tracked.
 */
#include "tarvik/app/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tarvik/core/path_text.hpp"

namespace tarvik::app::json {

void Writer::begin_object() {
  separate();
  out_ += '{';
  after_value_ = false;
}

void Writer::end_object() {
  out_ += '}';
  after_value_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  after_value_ = false;
}

void Writer::end_array() {
  out_ += ']';
  after_value_ = true;
}

void Writer::key(std::string_view name) {
  // A key is written as a string, which gives it the separator and the escaping. That also sets
  // the flag, so it is cleared again below; otherwise the value would be parted from its own
  // colon.
  string(name);
  out_ += ':';
  after_value_ = false;
}

void Writer::null() {
  separate();
  out_ += "null";
  after_value_ = true;
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  after_value_ = true;
}

void Writer::integer(std::uint64_t value) {
  separate();
  // The longest 64-bit value takes 20 characters, signed or not. to_chars writes no terminating
  // zero, so the text is bounded by the returned pointer.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  after_value_ = true;
}

void Writer::integer(std::int64_t value) {
  separate();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  after_value_ = true;
}

namespace {

// The shortest round-trip text of a finite float; ".0" is added when it has
// neither a point nor an exponent, so that it reads back as a float.
template <class F>
void append_float(std::string& out, F value) {
  char buf[40];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
  // 1.0 comes out of to_chars as "1" and becomes "1.0"; 1e30 comes as "1e+30" and stays as it is.
  if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf)) == nullptr &&
      std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)) == nullptr) {
    out += ".0";
  }
}

}  // namespace

void Writer::number(double value) {
  separate();
  // JSON has no text for NaN or infinity, so both become null.
  if (std::isfinite(value)) append_float(out_, value);
  else out_ += "null";
  after_value_ = true;
}

// Kept apart from the double overload: widened to double, 0.1f would print as 0.10000000149011612
// instead of 0.1.
void Writer::number(float value) {
  separate();
  if (std::isfinite(value)) append_float(out_, value);
  else out_ += "null";
  after_value_ = true;
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed char would make the bytes of multi-byte UTF-8 negative, and the
    // test against 0x20 would take them for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The two hex digits are the halves of the byte: 0x1f gives 1 and f, after the fixed 00.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

}  // namespace

void Writer::string(std::string_view text) {
  separate();
  out_ += '"';
  // JSON text has to be UTF-8, so other bytes go through utf8_lossy first.
  if (core::is_utf8(text)) append_escaped(out_, text);
  else append_escaped(out_, core::utf8_lossy(text));
  out_ += '"';
  after_value_ = true;
}

namespace {

// "0" … "255" with their lengths, for the byte arrays of covers (tens of
// megabytes of text).
struct ByteTexts {
  std::array<std::array<char, 3>, 256> digits{};
  std::array<std::uint8_t, 256> size{};
  ByteTexts() {
    for (unsigned b = 0; b < 256; ++b) {
      const auto end = std::to_chars(digits[b].data(), digits[b].data() + 3, b).ptr;
      size[b] = static_cast<std::uint8_t>(end - digits[b].data());
    }
  }
};

}  // namespace

void Writer::bytes(std::span<const std::uint8_t> data) {
  // Built on the first call; the language makes this initialisation safe when several threads
  // arrive together.
  static const ByteTexts table;
  separate();
  // Two brackets and one comma fewer than there are bytes, then the digits. For 7 and 255 that is
  // 2 + 1 + 1 + 3 = 7, the length of [7,255]. The test for empty data keeps size() - 1 from
  // wrapping around.
  std::size_t length = 2 + (data.empty() ? 0 : data.size() - 1);
  for (const std::uint8_t b : data) length += table.size[b];
  const std::size_t at = out_.size();
  out_.resize(at + length + 2);  // room for the last three-byte copy
  char* p = out_.data() + at;
  *p++ = '[';
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) *p++ = ',';
    const std::uint8_t b = data[i];
    std::memcpy(p, table.digits[b].data(), 3);  // the slack is overwritten next
    // Three bytes are copied for each number, but p moves on by its real length, so the next comma
    // or bracket overwrites the padding.
    p += table.size[b];
  }
  *p = ']';
  out_.resize(at + length);
  after_value_ = true;
}

void write(Writer& w, const std::filesystem::path& path) { w.string(core::display_path(path)); }

}  // namespace tarvik::app::json

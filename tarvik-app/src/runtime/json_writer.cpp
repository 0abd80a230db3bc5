#include "tarvik/app/runtime/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "tarvik/core/path_text.hpp"

namespace tarvik::app::json {

void Writer::reserve_more(std::size_t bytes) {
  // Grown by at least half again, so that a run of reservations does not
  // copy the text each time.
  const std::size_t needed = out_.size() + bytes;
  if (needed > out_.capacity()) out_.reserve(std::max(needed, out_.capacity() + out_.capacity() / 2));
}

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

// "00" … "99", for writing digits two at a time.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `v` ending just before `end`; gives their count.
template <class U>
int put_digits(char* end, U v) {
  char* p = end;
  while (v >= 100) {
    const auto pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--p = digit_pairs[pair + 1];
    *--p = digit_pairs[pair];
  }
  if (v >= 10) {
    const auto pair = static_cast<unsigned>(v) * 2;
    *--p = digit_pairs[pair + 1];
    *--p = digit_pairs[pair];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return static_cast<int>(end - p);
}

// The JSON text of a finite float: the text std::to_chars gives it without
// a format — the shortest digits that read back to the same value, in plain
// or exponent notation, whichever is shorter, plain on a tie — with ".0"
// after an integral plain value. The digits come from Dragonbox (in {fmt}),
// about three times faster than the standard library's; the JSON tests
// compare the two on random values of both widths. At most 32 characters.
template <class F>
char* float_text(char* out, F value) {
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  auto significand = decimal.significand;
  int exponent = decimal.exponent;  // value = significand × 10^exponent
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  // The digits end at `digits + copy`, so that a fixed-size copy of `copy`
  // bytes from their start stays inside the array; fixed sizes make the
  // copies two vector moves instead of library calls. The caller leaves
  // 64 bytes of room at `out`.
  constexpr int copy = sizeof(F) == 4 ? 16 : 24;
  char digits[2 * copy];
  const int n = put_digits(digits + copy, significand);
  const char* d = digits + copy - n;
  const int scientific_exponent = exponent + n - 1;
  const int magnitude = scientific_exponent < 0 ? -scientific_exponent : scientific_exponent;
  const int scientific_length = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
  const int plain_length = exponent >= 0 ? n + exponent : scientific_exponent >= 0 ? n + 1 : n + 1 - scientific_exponent;
  if (plain_length <= scientific_length) {
    if (exponent > 0) {
      // Plain with trailing zeros: the standard library writes the exact
      // integer value there (4051019776 rather than 4051019800); rare
      // enough to leave to it.
      out = std::to_chars(out, out + 28, value).ptr;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    if (exponent == 0) {
      std::memcpy(out, d, copy);
      out += n;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    if (scientific_exponent >= 0) {
      const int whole = n + exponent;
      std::memcpy(out, d, copy);
      out += whole;
      *out++ = '.';
      std::memcpy(out, d + whole, copy);
      return out + (n - whole);
    }
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-scientific_exponent - 1));
    out += -scientific_exponent - 1;
    std::memcpy(out, d, copy);
    return out + n;
  }
  *out++ = d[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, d + 1, copy);
    out += n - 1;
  }
  *out++ = 'e';
  *out++ = scientific_exponent < 0 ? '-' : '+';
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  *out++ = digit_pairs[(magnitude % 100) * 2];
  *out++ = digit_pairs[(magnitude % 100) * 2 + 1];
  return out;
}

// A comma when needed and the float's text (null when not finite), written
// straight into the buffer.
template <class F>
void append_number(std::string& out, bool comma, F value) {
  // The callback's size argument is not used: GCC 12's library passes the
  // grown capacity there instead of the size asked for.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + 1 + 64, [&](char* text, std::size_t) {
    char* p = text + at;
    if (comma) *p++ = ',';
    if (std::isfinite(value)) {
      p = float_text(p, value);
    } else {
      std::memcpy(p, "null", 4);
      p += 4;
    }
    return static_cast<std::size_t>(p - text);
  });
}

}  // namespace

void Writer::float_pair(float first, float second) {
  // The bulk of a waveform: one write into the buffer for "[min,max]".
  const std::size_t at = out_.size();
  const bool comma = after_value_;
  out_.resize_and_overwrite(at + 2 + 32 + 64, [&](char* text, std::size_t) {
    char* p = text + at;
    if (comma) *p++ = ',';
    auto put = [&p](float value) {
      if (std::isfinite(value)) {
        p = float_text(p, value);
      } else {
        std::memcpy(p, "null", 4);
        p += 4;
      }
    };
    *p++ = '[';
    put(first);
    *p++ = ',';
    put(second);
    *p++ = ']';
    return static_cast<std::size_t>(p - text);
  });
  after_value_ = true;
}

void Writer::number(double value) {
  append_number(out_, after_value_, value);
  after_value_ = true;
}

void Writer::number(float value) {
  append_number(out_, after_value_, value);
  after_value_ = true;
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  if (core::is_utf8(text)) append_escaped(out_, text);
  else append_escaped(out_, core::utf8_lossy(text));
  out_ += '"';
  after_value_ = true;
}

namespace {

// ",0" … ",255" with their lengths, for the byte arrays of covers (tens of
// megabytes of text): each byte is one fixed four-byte copy.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> size{};
  ByteTexts() {
    for (unsigned b = 0; b < 256; ++b) {
      text[b][0] = ',';
      const auto end = std::to_chars(text[b].data() + 1, text[b].data() + 4, b).ptr;
      size[b] = static_cast<std::uint8_t>(end - text[b].data());
    }
  }
};

}  // namespace

void Writer::raw(std::string_view value_text) {
  separate();
  out_ += value_text;
  after_value_ = true;
}

void Writer::bytes(std::span<const std::uint8_t> data) {
  static const ByteTexts table;
  separate();
  if (data.empty()) {
    out_ += "[]";
    after_value_ = true;
    return;
  }
  // "[" + every byte with its comma + "]", less the first comma.
  std::size_t length = 1;
  for (const std::uint8_t b : data) length += table.size[b];
  const std::size_t at = out_.size();
  // Not zero-filled first; four bytes of room for the last fixed copy.
  out_.resize_and_overwrite(at + length + 4, [&](char* text, std::size_t) {
    char* p = text + at;
    for (const std::uint8_t b : data) {
      std::memcpy(p, table.text[b].data(), 4);
      p += table.size[b];
    }
    text[at] = '[';  // over the first comma
    *p++ = ']';
    return static_cast<std::size_t>(p - text);
  });
  after_value_ = true;
}

void write(Writer& w, const std::filesystem::path& path) { w.string(core::display_path(path)); }

}  // namespace tarvik::app::json

/*
 * Decodes UTF-8 into code points with their byte positions, trims Unicode white space and encodes
 * single code points. The trims decode the entire input and cut at the stored offsets, so they
 * return views into the caller's bytes, which must outlive them.
 */
#include "tarvik/core/utf8.hpp"

namespace tarvik::core {

std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The leading one bits give the length; a stray continuation byte, or 0xF8 and above, gives 0.
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok) {
      // One replacement of size 1 per rejected byte, so decoding resumes at the very next byte.
      out.push_back({0xFFFD, i, 1});
      ++i;
      continue;
    }
    out.push_back({c, i, n});
    i += n;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_start(std::string_view s) {
  for (const auto& cp : code_points(s)) {
    if (!is_white_space(cp.value)) return s.substr(cp.offset);
  }
  // All white space or empty: an empty view at the end of s; trim_white_end returns one at the
  // start.
  return s.substr(s.size());
}

std::string_view trim_white_end(std::string_view s) {
  const auto cps = code_points(s);
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
    if (!is_white_space(it->value)) return s.substr(0, it->offset + it->size);
  }
  return s.substr(0, 0);
}

std::string_view trim_white(std::string_view s) { return trim_white_end(trim_white_start(s)); }

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For example 0x20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace tarvik::core

#pragma once
// Walking UTF-8 text by code point, and Unicode white space as people type it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::core {

struct CodePoint {
  char32_t value;
  std::size_t offset;  // byte offset in the text
  std::size_t size;    // bytes it takes
};

// The code points of (valid) UTF-8 text; an invalid byte counts as one
// U+FFFD of one byte.
std::vector<CodePoint> code_points(std::string_view utf8);

// Unicode White_Space (the blanks, tabs, line breaks and the wide spaces).
bool is_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view utf8);
std::string_view trim_white_start(std::string_view utf8);
std::string_view trim_white_end(std::string_view utf8);

// One code point as UTF-8.
std::string encode_utf8(char32_t c);

}  // namespace tarvik::core

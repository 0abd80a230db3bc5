#pragma once
// Texts and lists written as a debug form shows them in the self-test's
// sentences: "a\"b", ["main", "about"].
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::app::selftest {

// Between double quotes, with quotes, backslashes and control characters
// escaped ("\n", "\u{1b}"); other characters as they are.
std::string debug_quoted(std::string_view text);
// [“a”, “b”] with each item debug-quoted, joined by ", ".
std::string debug_list(const std::vector<std::string>& items);

}  // namespace tarvik::app::selftest

#pragma once
// The error type of every fallible operation: the value, or one finished
// sentence that callers pass on unchanged.
#include <expected>
#include <string>

namespace tarvik::core {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning a failure: `return fail("cannot read {}: {}", ...)`
// is built by the caller with text::format; this only wraps the sentence.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

}  // namespace tarvik::core

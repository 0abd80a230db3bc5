#pragma once
// Helpers shared by the byte forms of the tags: trimmed fields and numbers
// in the byte orders the containers use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/io/tags.hpp"

namespace tarvik::io::tags::detail {

// A text trimmed of white space, absent when it is empty afterwards.
std::optional<std::string> some(const std::optional<std::string>& text);

void append(Bytes& out, std::string_view text);
void append(Bytes& out, const Bytes& bytes);
void put_u32_le(Bytes& out, std::uint64_t value);
void put_u32_be(Bytes& out, std::uint64_t value);

}  // namespace tarvik::io::tags::detail

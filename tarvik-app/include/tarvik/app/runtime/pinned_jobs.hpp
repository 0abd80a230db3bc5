#pragma once
// TARVIK_JOBS: a number of tracks processed at a time pinned from the
// environment, winning over the settings file.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvik::app::runtime {

// The pin read now from TARVIK_JOBS; absent when the variable is unset or
// does not read as a count (see parse_count). A pin of 0 stays 0.
std::optional<std::uint64_t> pinned_jobs();

// An unsigned decimal as a person or a tool writes it: trimmed of white
// space, one optional leading "+", then digits only. Absent when empty, a
// lone sign, any other character, not valid UTF-8, or too large for 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace tarvik::app::runtime

#pragma once
// What distributors would say about a cover's pixel size.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::app::release {

// Zero to two sentences: too small (under 3000 px on a side), not square.
std::vector<std::string> cover_warnings(std::uint32_t width, std::uint32_t height);

}  // namespace tarvik::app::release

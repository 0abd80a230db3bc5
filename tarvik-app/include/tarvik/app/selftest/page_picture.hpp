#pragma once
// Whether a picture of a window as the screen shows it (a grab of the root
// window) shows the page, judged by the page's own colours: the theme's
// background token at a known point, the main page's top bar and the ink of
// its brand word, and a floor on the distinct colours of the page area. A
// page that never painted is one flat colour of GTK's and fails every one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::selftest::page_picture {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Pixels row by row, three bytes each.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const;
};

// The colours a theme's page is judged by, read from tokens.css: the
// background (--bg) and the brand word's ink (--fg-2).
struct Palette {
  Rgb background;
  Rgb brand_ink;
};

// The palette of "dark" or "light" in the text of tokens.css; the sentence
// naming what is missing otherwise.
core::Result<Palette> palette_of(std::string_view tokens_css, std::string_view theme);

// The main page (top bar, brand word, views) or a small window's page.
enum class PageKind { main, small };

// Where the page lies in the picture, in the picture's pixels.
struct PageArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The problems found, one sentence each; none when the picture shows the
// page. Checks: the background token 4 px in from the page's left edge (48 px
// down on the main page, below its 44 px top bar; 4 px down on a small
// page); on the main page a top bar lighter at its top than at its foot and
// between the background and white, and at least 8 pixels of the brand
// word's ink where the word stands; and at least `colour_floor` distinct
// colours in the page area.
std::vector<std::string> judge(const Picture& picture, const PageArea& page, PageKind kind, const Palette& palette,
                               std::size_t colour_floor);

// The distinct colours in an area of the picture.
std::size_t distinct_colours(const Picture& picture, const PageArea& area);

// A PNG's pixels (alpha dropped); the decoder's words when it is not one.
core::Result<Picture> from_png(std::string_view png);

}  // namespace tarvik::app::selftest::page_picture

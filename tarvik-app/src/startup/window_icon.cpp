// The window's icon, drawn rather than stored. On its own so that the build's
// desktop files (tarvik-app/desktop) draw the installed icons with this same
// code.
#include <cmath>
#include <vector>

#include "tarvik/app/startup/window_config.hpp"

namespace tarvik::app::startup::window_config {

shell::Icon window_icon() {
  constexpr std::uint32_t size = 1024;
  shell::Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const double radius = 180;  // corner radius, px
  const double pi = std::acos(-1.0);
  // Every term but the corner test belongs to a column or to a row alone:
  // each is worked out once, not for each of the million pixels (the drawing
  // runs before the window is built, on every start).
  struct Column {
    double dx = 0;      // outside the rounded square's straight part, px
    bool within = false;
    bool in_bar = false;   // between a bar's edges
    double bar_half = 0;   // half that bar's height, px
  };
  std::vector<Column> columns(size);
  for (std::uint32_t x = 0; x < size; ++x) {
    const double cx = x + 0.5;
    Column& c = columns[x];
    // Distance outside the rounded square (inset 64 px), for the corners.
    c.dx = std::fmax(std::fmax(64 + radius - cx, cx - (size - 64 - radius)), 0.0);
    c.within = cx >= 64 && cx <= size - 64;
    // A waveform of 24 bars whose heights follow a decaying sine.
    if (cx >= 192 && cx < 832) {
      int bar = static_cast<int>((cx - 192) / (640.0 / 24));
      double bar_x = cx - 192 - bar * (640.0 / 24);
      double height = 60 + 260 * std::fabs(std::sin((bar + 0.5) * pi / 7.0)) * std::exp(-bar / 30.0);
      c.in_bar = bar_x >= 4 && bar_x <= 640.0 / 24 - 4;
      c.bar_half = height / 2;
    }
  }
  for (std::uint32_t y = 0; y < size; ++y) {
    const double cy = y + 0.5;
    const double dy = std::fmax(std::fmax(64 + radius - cy, cy - (size - 64 - radius)), 0.0);
    if (!(cy >= 64 && cy <= size - 64)) continue;
    const double from_middle = std::fabs(cy - 512);
    for (std::uint32_t x = 0; x < size; ++x) {
      const Column& c = columns[x];
      if (!c.within || !(c.dx * c.dx + dy * dy <= radius * radius)) continue;
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = 24, p[1] = 26, p[2] = 33, p[3] = 255;
      if (c.in_bar && from_middle <= c.bar_half) {
        p[0] = 94, p[1] = 196, p[2] = 255;
      }
    }
  }
  return icon;
}

}  // namespace tarvik::app::startup::window_config

// The window's icon, drawn rather than stored. On its own so that the build's
// desktop files (tarvik-app/desktop) draw the installed icons with this same
// code.
#include <cmath>

#include "tarvik/app/startup/window_config.hpp"

namespace tarvik::app::startup::window_config {

shell::Icon window_icon() {
  constexpr std::uint32_t size = 1024;
  shell::Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const double radius = 180;  // corner radius, px
  const double pi = std::acos(-1.0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // Distance outside the rounded square (inset 64 px), for the corners.
      double dx = std::fmax(std::fmax(64 + radius - cx, cx - (size - 64 - radius)), 0.0);
      double dy = std::fmax(std::fmax(64 + radius - cy, cy - (size - 64 - radius)), 0.0);
      bool inside = cx >= 64 && cx <= size - 64 && cy >= 64 && cy <= size - 64 && dx * dx + dy * dy <= radius * radius;
      if (!inside) continue;
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = 24, p[1] = 26, p[2] = 33, p[3] = 255;
      // A waveform of 24 bars whose heights follow a decaying sine.
      if (cx >= 192 && cx < 832) {
        int bar = static_cast<int>((cx - 192) / (640.0 / 24));
        double bar_x = cx - 192 - bar * (640.0 / 24);
        double height = 60 + 260 * std::fabs(std::sin((bar + 0.5) * pi / 7.0)) * std::exp(-bar / 30.0);
        if (bar_x >= 4 && bar_x <= 640.0 / 24 - 4 && std::fabs(cy - 512) <= height / 2) {
          p[0] = 94, p[1] = 196, p[2] = 255;
        }
      }
    }
  }
  return icon;
}

}  // namespace tarvik::app::startup::window_config
